// Quaternion and vector helpers. Every formula is evaluated left to right in
// float exactly as written; the orders are part of the library's results.
#include "quat.h"

#include <math.h>

float quat_angle_between(Quat a, Quat b) {
    Quat d = quat_delta(a, b);
    // Not clamped: rounding can put d.w a hair above 1 (acosf gives NaN then).
    float r = acosf(d.w);
    return r + r;
}

Quat quat_slerp(Quat target, Quat start, float t) {
    Quat result = start;
    if (t > 0.0f) {
        Quat d = quat_delta(start, target);
        if (d.w < 1.0f) {
            float theta = acosf(d.w);  // half the angle between start and target
            float phi = theta * t;
            float c = cosf(phi);
            if (c < 1.0f) {
                float s_theta = sinf(theta);
                float s_phi = sinf(phi);
                if (s_theta != 0.0f) {
                    d = Quat{c, (d.x * s_phi) / s_theta, (d.y * s_phi) / s_theta,
                             (d.z * s_phi) / s_theta};
                }
                result = quat_multiply_normalized(d, start);
            }
        }
    }
    return result;
}

Vec3 quat_rotate_unit_y(Quat q) {
    Vec3 v;
    float a = q.x * q.y - q.w * q.z;
    v.x = a + a;
    v.y = q.w * q.w - q.x * q.x + q.y * q.y - q.z * q.z;
    float b = q.y * q.z + q.w * q.x;
    v.z = b + b;
    return vec3_normalize(v);
}

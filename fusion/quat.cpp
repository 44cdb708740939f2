// Quaternion and vector helpers. Every formula is evaluated left to right in
// float exactly as written; the orders are part of the library's results.
#include "quat.h"

#include <math.h>

Quat quat_canonicalize(Quat q) {
    if (q.w < 0.0f) {
        return Quat{-q.w, -q.x, -q.y, -q.z};
    }
    return q;
}

Quat quat_normalize(Quat q) {
    float m = q.w * q.w + q.x * q.x + q.y * q.y + q.z * q.z;
    if (m != 0.0f) {
        float n = sqrtf(m);
        if (n != 0.0f) {
            q.w = q.w / n;
            q.x = q.x / n;
            q.y = q.y / n;
            q.z = q.z / n;
        }
    }
    return quat_canonicalize(q);
}

Quat quat_conjugate(Quat q) {
    return Quat{q.w, -q.x, -q.y, -q.z};
}

Quat quat_multiply(Quat a, Quat b) {
    Quat r;
    r.w = a.w * b.w - a.x * b.x - a.y * b.y - a.z * b.z;
    r.x = a.w * b.x + a.x * b.w + a.y * b.z - a.z * b.y;
    r.y = a.w * b.y - a.x * b.z + a.y * b.w + a.z * b.x;
    r.z = a.w * b.z + a.x * b.y - a.y * b.x + a.z * b.w;
    return r;
}

Quat quat_multiply_normalized(Quat a, Quat b) {
    return quat_normalize(quat_multiply(a, b));
}

Quat quat_delta(Quat a, Quat b) {
    // b * conj(a), written out.
    Quat p;
    p.w = b.w * a.w + b.x * a.x + b.y * a.y + b.z * a.z;
    p.x = b.x * a.w - b.w * a.x + b.z * a.y - b.y * a.z;
    p.y = b.y * a.w - b.w * a.y + b.x * a.z - b.z * a.x;
    p.z = b.z * a.w - b.w * a.z + b.y * a.x - b.x * a.y;
    return quat_canonicalize(quat_normalize(p));
}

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

Vec3 vec3_normalize(Vec3 v) {
    float m = v.x * v.x + v.y * v.y + v.z * v.z;
    if (m == 0.0f) {
        return v;
    }
    float n = sqrtf(m);
    if (n == 0.0f) {
        return v;
    }
    return Vec3{v.x / n, v.y / n, v.z / n};
}

Vec3 vec3_cross(Vec3 a, Vec3 b) {
    return Vec3{a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}

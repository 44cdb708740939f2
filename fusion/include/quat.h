// Single-precision quaternion and 3-vector helpers of the fusion library.
//
// A Quat (w, x, y, z; w is the scalar part) acts on a vector v as
// q * (0, v) * conj(q) with the Hamilton product of quat_multiply. Every
// function is pure, takes its operands by value, and evaluates its formulas
// left to right in float, so results are bit-identical on every target. The
// small ones are defined here so that every stage can inline them (the calls
// and the packing of the operands cost more than their arithmetic).
#ifndef KESTREL_FUSION_QUAT_H
#define KESTREL_FUSION_QUAT_H

#include <math.h>

struct Quat {
    float w;
    float x;
    float y;
    float z;
};

struct Vec3 {
    float x;
    float y;
    float z;
};

// q with w >= 0: negates all four components when w < 0 (a NaN or -0 scalar is
// left as it is).
inline Quat quat_canonicalize(Quat q) {
    if (q.w < 0.0f) {
        return Quat{-q.w, -q.x, -q.y, -q.z};
    }
    return q;
}

// q divided by its norm, then canonicalised; a zero quaternion stays zero.
inline Quat quat_normalize(Quat q) {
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

// (w, -x, -y, -z).
inline Quat quat_conjugate(Quat q) {
    return Quat{q.w, -q.x, -q.y, -q.z};
}

// Hamilton product a * b.
inline Quat quat_multiply(Quat a, Quat b) {
    Quat r;
    r.w = a.w * b.w - a.x * b.x - a.y * b.y - a.z * b.z;
    r.x = a.w * b.x + a.x * b.w + a.y * b.z - a.z * b.y;
    r.y = a.w * b.y - a.x * b.z + a.y * b.w + a.z * b.x;
    r.z = a.w * b.z + a.x * b.y - a.y * b.x + a.z * b.w;
    return r;
}

// quat_normalize(a * b).
inline Quat quat_multiply_normalized(Quat a, Quat b) {
    return quat_normalize(quat_multiply(a, b));
}

// Unit rotation d with w >= 0 such that b = d * a (the shorter of the two).
__attribute__((always_inline)) inline Quat quat_delta(Quat a, Quat b) {
    // b * conj(a), written out.
    Quat p;
    p.w = b.w * a.w + b.x * a.x + b.y * a.y + b.z * a.z;
    p.x = b.x * a.w - b.w * a.x + b.z * a.y - b.y * a.z;
    p.y = b.y * a.w - b.w * a.y + b.x * a.z - b.z * a.x;
    p.z = b.z * a.w - b.w * a.z + b.y * a.x - b.x * a.y;
    return quat_canonicalize(quat_normalize(p));
}

// Rotation angle from a to b, radians, 0..pi.
float quat_angle_between(Quat a, Quat b);
// start moved toward target by the fraction t of the angle between them;
// t <= 0 returns start unchanged. Note the argument order: target first.
Quat quat_slerp(Quat target, Quat start, float t);
// The unit y axis rotated by q, normalised (second column of q's matrix).
Vec3 quat_rotate_unit_y(Quat q);
// v divided by its length; a zero vector comes back unchanged.
inline Vec3 vec3_normalize(Vec3 v) {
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

// a x b.
inline Vec3 vec3_cross(Vec3 a, Vec3 b) {
    return Vec3{a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}

#endif  // KESTREL_FUSION_QUAT_H

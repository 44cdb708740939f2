// Single-precision quaternion and 3-vector helpers of the fusion library.
//
// A Quat (w, x, y, z; w is the scalar part) acts on a vector v as
// q * (0, v) * conj(q) with the Hamilton product of quat_multiply. Every
// function is pure, takes its operands by value, and evaluates its formulas
// left to right in float, so results are bit-identical on every target.
#ifndef KESTREL_FUSION_QUAT_H
#define KESTREL_FUSION_QUAT_H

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
Quat quat_canonicalize(Quat q);
// q divided by its norm, then canonicalised; a zero quaternion stays zero.
Quat quat_normalize(Quat q);
// (w, -x, -y, -z).
Quat quat_conjugate(Quat q);
// Hamilton product a * b.
Quat quat_multiply(Quat a, Quat b);
// quat_normalize(a * b).
Quat quat_multiply_normalized(Quat a, Quat b);
// Unit rotation d with w >= 0 such that b = d * a (the shorter of the two).
Quat quat_delta(Quat a, Quat b);
// Rotation angle from a to b, radians, 0..pi.
float quat_angle_between(Quat a, Quat b);
// start moved toward target by the fraction t of the angle between them;
// t <= 0 returns start unchanged. Note the argument order: target first.
Quat quat_slerp(Quat target, Quat start, float t);
// The unit y axis rotated by q, normalised (second column of q's matrix).
Vec3 quat_rotate_unit_y(Quat q);
// v divided by its length; a zero vector comes back unchanged.
Vec3 vec3_normalize(Vec3 v);
// a x b.
Vec3 vec3_cross(Vec3 a, Vec3 b);

#endif  // KESTREL_FUSION_QUAT_H

// Quaternion and vector helpers.
#include <math.h>

#include "fusion_test_support.h"
#include "quat.h"

namespace {

const float kHalfSqrt2 = 0.70710678f;
// Quarter turn about z: w and z are the cosine and sine of half the angle, 45 degrees.
const Quat kTurnZ90{kHalfSqrt2, 0.0f, 0.0f, kHalfSqrt2};

// Bit comparison separates 0 from minus 0. A w of minus zero is not below zero, so canonicalising
// leaves that input unflipped. Normalising the zero quaternion returns it unchanged instead of
// dividing by its length.
TEST(QuatTest, CanonicalizeAndNormalizeExactly) {
    struct Case {
        const char *name;
        Quat (*fn)(Quat);
        Quat in;
        Quat want;  // compared bit for bit
    };
    const Case cases[] = {
        {"canonicalize negative w",
         quat_canonicalize,
         {-0.5f, 0.5f, 0.5f, 0.5f},
         {0.5f, -0.5f, -0.5f, -0.5f}},
        {"canonicalize zero w",
         quat_canonicalize,
         {0.0f, -1.0f, 0.0f, 0.0f},
         {0.0f, -1.0f, 0.0f, 0.0f}},
        {"canonicalize minus zero w",
         quat_canonicalize,
         {-0.0f, -1.0f, 0.0f, 0.0f},
         {-0.0f, -1.0f, 0.0f, 0.0f}},
        {"normalize zero", quat_normalize, {0.0f, 0.0f, 0.0f, 0.0f}, {0.0f, 0.0f, 0.0f, 0.0f}},
        {"normalize -2", quat_normalize, {-2.0f, 0.0f, 0.0f, 0.0f}, {1.0f, -0.0f, -0.0f, -0.0f}},
        {"conjugate", quat_conjugate, {0.5f, 0.0f, -0.25f, 1.0f}, {0.5f, -0.0f, 0.25f, -1.0f}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Quat got = c.fn(c.in);
        EXPECT_QUAT_BITS(got, c.want);
    }
}

// Pins the Hamilton convention, in which i times j is k and the reversed order gives -k. With the
// factor 2i the raw product is 2k, which the normalised variant brings back to k.
TEST(QuatTest, HamiltonProductOfUnitAxes) {
    const Quat i{0, 1, 0, 0}, j{0, 0, 1, 0}, k{0, 0, 0, 1};
    EXPECT_QUAT_NEAR(quat_multiply(i, j), k, 0.0f);
    EXPECT_QUAT_NEAR(quat_multiply(j, i), (Quat{0, 0, 0, -1}), 0.0f);
    EXPECT_QUAT_NEAR(quat_multiply(j, k), i, 0.0f);
    EXPECT_QUAT_NEAR(quat_multiply_normalized(Quat{0, 2, 0, 0}, j), (Quat{0, 0, 0, 1}), 0.0f);
}

// q and -q describe the same rotation, so both the delta and the angle must come out as for equal
// attitudes, whichever sign is passed.
TEST(QuatTest, DeltaAndAngleOfSameRotation) {
    const Quat qs[] = {
        {1, 0, 0, 0},
        axis_angle(0, 0, 1, 1.0),
        axis_angle(0.6, 0.0, 0.8, 2.5),
        axis_angle(0.48, 0.6, 0.64, -0.7),
    };
    for (const Quat &q : qs) {
        SCOPED_TRACE(testing::Message() << q.w << " " << q.x << " " << q.y << " " << q.z);
        const Quat neg{-q.w, -q.x, -q.y, -q.z};
        const Quat identity{1, 0, 0, 0};
        EXPECT_QUAT_NEAR(quat_delta(q, q), identity, 1e-6f);
        EXPECT_QUAT_NEAR(quat_delta(q, neg), identity, 1e-6f);
        EXPECT_NEAR(quat_angle_between(q, q), 0.0f, 1e-3f);
        EXPECT_NEAR(quat_angle_between(q, neg), 0.0f, 1e-3f);
    }
}

TEST(QuatTest, DeltaCarriesFirstIntoSecond) {
    const Quat a = axis_angle(1, 0, 0, 0.4);
    const Quat b = axis_angle(0, 0.6, 0.8, 1.1);
    // The delta multiplies from the left: d times a gives b. Its w is kept non-negative, so the
    // product may come out as -b, and both sides are canonicalised before they are compared.
    const Quat d = quat_delta(a, b);
    EXPECT_GE(d.w, 0.0f);
    EXPECT_QUAT_NEAR(quat_canonicalize(quat_multiply(d, a)), quat_canonicalize(b), 1e-6f);
}

TEST(QuatTest, AngleBetweenQuarterTurn) {
    EXPECT_NEAR(quat_angle_between(Quat{1, 0, 0, 0}, kTurnZ90), 1.5707964f, 1e-5f);
    // The shorter way, whatever the sign of the second attitude.
    const Quat neg{-kTurnZ90.w, -kTurnZ90.x, -kTurnZ90.y, -kTurnZ90.z};
    // The dot product with neg is -0.7071. Taken with its sign it would give the long way round,
    // 4.712 rad, instead of 1.5708.
    EXPECT_NEAR(quat_angle_between(Quat{1, 0, 0, 0}, neg), 1.5707964f, 1e-5f);
}

TEST(QuatTest, SlerpWithoutPositiveFractionReturnsStartBitForBit) {
    // Deliberately not unit length: nothing may be renormalised.
    const Quat start{1.5f, -0.25f, 0.125f, -0.0f};
    const Quat target = kTurnZ90;
    // NAN compares false with everything, so it must take the same path as zero and negative
    // fractions instead of spreading into the result.
    for (float t : {0.0f, -0.0f, -1.0f, NAN}) {
        SCOPED_TRACE(t);
        // The target comes first and the start second; swapping them would return kTurnZ90 here.
        Quat got = quat_slerp(target, start, t);
        EXPECT_QUAT_BITS(got, start);
    }
}

// The path runs from the identity to a 90 degree turn about z, so the fraction scales the angle:
// 0.5 gives 45 degrees, 0.1 gives 9 and 2 gives 180.
TEST(QuatTest, SlerpFractions) {
    struct Case {
        float t;
        Quat want;
    };
    const Case cases[] = {
        {0.5f, axis_angle(0, 0, 1, M_PI / 4)},
        {1.0f, kTurnZ90},
        {0.1f, axis_angle(0, 0, 1, M_PI / 20)},
        {2.0f, axis_angle(0, 0, 1, M_PI)},  // not clamped: rotates past the target
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.t);
        EXPECT_QUAT_NEAR(quat_slerp(kTurnZ90, Quat{1, 0, 0, 0}, c.t), c.want, 1e-6f);
    }
}

TEST(QuatTest, VectorHelpers) {
    // A zero vector has no direction. The bit checks demand plus zero in each component, which
    // also rules out NaN from a division by zero length.
    const Vec3 zero = vec3_normalize(Vec3{0, 0, 0});
    EXPECT_EQ(float_bits(zero.x), 0u);
    EXPECT_EQ(float_bits(zero.y), 0u);
    EXPECT_EQ(float_bits(zero.z), 0u);
    EXPECT_VEC_NEAR(vec3_normalize(Vec3{3, 0, -4}), (Vec3{0.6f, 0, -0.8f}), 1e-7f);
    EXPECT_VEC_NEAR(vec3_cross(Vec3{1, 0, 0}, Vec3{0, 1, 0}), (Vec3{0, 0, 1}), 0.0f);
    EXPECT_VEC_NEAR(vec3_cross(Vec3{0, 1, 0}, Vec3{1, 0, 0}), (Vec3{0, 0, -1}), 0.0f);
}

// A quarter turn about z carries y to -x; the inverse rotation would give +x, so the sign shows
// which way the quaternion is applied.
TEST(QuatTest, RotateUnitY) {
    EXPECT_VEC_NEAR(quat_rotate_unit_y(Quat{1, 0, 0, 0}), (Vec3{0, 1, 0}), 0.0f);
    EXPECT_VEC_NEAR(quat_rotate_unit_y(kTurnZ90), (Vec3{-1, 0, 0}), 1e-6f);
    // A quarter turn about x carries y to z.
    EXPECT_VEC_NEAR(quat_rotate_unit_y(axis_angle(1, 0, 0, M_PI / 2)), (Vec3{0, 0, 1}), 1e-6f);
}

}  // namespace

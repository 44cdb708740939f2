// Shared helpers of the fusion library tests.
#ifndef KESTREL_FUSION_TESTS_FUSION_TEST_SUPPORT_H
#define KESTREL_FUSION_TESTS_FUSION_TEST_SUPPORT_H

#include <gtest/gtest.h>
#include <stdint.h>
#include <string.h>

#include <cmath>

#include "fusion.h"
#include "fusion_internal.h"

// Every case starts from the state a fresh process has.
class FusionTest : public ::testing::Test {
  protected:
    // This runs once per test, not once per table row, so a test that loops over cases resets
    // g_fusion itself wherever a row must not see the previous one.
    void SetUp() override { g_fusion = kFusionInitialState; }
};

// Comparing bits tells -0.0f (0x80000000) from 0.0f, which == treats as equal, and lets a NaN
// match itself. memcpy avoids the undefined behaviour of reading a float through an integer
// pointer.
inline uint32_t float_bits(float f) {
    uint32_t b;
    memcpy(&b, &f, 4);
    return b;
}

inline float bits_float(uint32_t b) {
    float f;
    memcpy(&f, &b, 4);
    return f;
}

// Bit-for-bit equality (sign of zero included).
#define EXPECT_QUAT_BITS(a, b)                                  \
    do {                                                        \
        EXPECT_EQ(float_bits((a).w), float_bits((b).w)) << "w"; \
        EXPECT_EQ(float_bits((a).x), float_bits((b).x)) << "x"; \
        EXPECT_EQ(float_bits((a).y), float_bits((b).y)) << "y"; \
        EXPECT_EQ(float_bits((a).z), float_bits((b).z)) << "z"; \
    } while (0)

// The signs count: q and -q are the same rotation but do not match here. A call passed as an
// argument runs once per component, and a braced Quat needs parentheses around it because the
// preprocessor splits at its commas.
#define EXPECT_QUAT_NEAR(a, b, tol)     \
    do {                                \
        EXPECT_NEAR((a).w, (b).w, tol); \
        EXPECT_NEAR((a).x, (b).x, tol); \
        EXPECT_NEAR((a).y, (b).y, tol); \
        EXPECT_NEAR((a).z, (b).z, tol); \
    } while (0)

#define EXPECT_VEC_NEAR(a, b, tol)      \
    do {                                \
        EXPECT_NEAR((a).x, (b).x, tol); \
        EXPECT_NEAR((a).y, (b).y, tol); \
        EXPECT_NEAR((a).z, (b).z, tol); \
    } while (0)

inline FusionInput make_input(int32_t ax, int32_t ay, int32_t az, int32_t mx, int32_t my,
                              int32_t mz, int32_t gx = 0, int32_t gy = 0, int32_t gz = 0,
                              int32_t time_ms = 0) {
    FusionInput in{};
    in.accel[0] = ax;
    in.accel[1] = ay;
    in.accel[2] = az;
    in.mag[0] = mx;
    in.mag[1] = my;
    in.mag[2] = mz;
    in.gyro[0] = gx;
    in.gyro[1] = gy;
    in.gyro[2] = gz;
    in.time_ms = time_ms;
    return in;
}

// The device lies flat with its top edge north, which is the identity attitude, so only the gyro
// counts and the time vary.
inline FusionInput gyro_input(int32_t gx, int32_t gy, int32_t gz, int32_t time_ms) {
    return make_input(0, 0, 1000, 0, 20, -40, gx, gy, gz, time_ms);
}

// A turn of angle_rad about the unit axis (ax, ay, az), computed in double.
inline Quat axis_angle(double ax, double ay, double az, double angle_rad) {
    // A quaternion holds half the angle: a quarter turn about z gives w = z = cos(45 degrees) =
    // 0.7071. The axis is not normalised here.
    double h = angle_rad / 2.0;
    double s = std::sin(h);
    return Quat{static_cast<float>(std::cos(h)), static_cast<float>(ax * s),
                static_cast<float>(ay * s), static_cast<float>(az * s)};
}

#endif  // KESTREL_FUSION_TESTS_FUSION_TEST_SUPPORT_H

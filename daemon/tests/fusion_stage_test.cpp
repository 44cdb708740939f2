// In-process tests of the fusion stage's packing of the fusion input and of the
// report words it fills.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>

#include "fusion_stage.h"

namespace {

// The expected values are raw * 1000 / 1024 with the fraction dropped toward zero. -1025 gives
// -1000.98 and packs as -1000, and -1 packs as 0, where an arithmetic right shift would round down
// to -1001 and -1. The product for 32767 is 32767000, so the calculation needs more than 16 bits.
TEST(FusionStageInput, AccelerometerRescaledTo1000PerG) {
    struct Case {
        int16_t raw;
        int32_t packed;
    };
    const Case cases[] = {
        {1024, 1000}, {-1, 0},        {-1025, -1000}, {1, 0},           {1023, 999},
        {2048, 2000}, {-1024, -1000}, {32767, 31999}, {-32768, -32000}, {0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.raw);
        EXPECT_EQ(fusion_stage_accel(c.raw), c.packed);
    }
}

TEST(FusionStageInput, WordsInOrder) {
    SensorSample sample;
    sample.accel_x = 1024;
    sample.accel_y = -1;
    sample.accel_z = -1025;
    sample.mag_x = -32768;
    sample.mag_y = 32767;
    sample.mag_z = 500;
    sample.gyro_x = -32768;
    sample.gyro_y = 7;
    sample.gyro_z = 32767;
    sample.time_ms = INT32_MIN + 3;
    // The three arguments after the sample are subtracted from the magnetometer axes, and the
    // difference of two int16 values can need 17 bits: -32768 - 32767 = -65535. Gyroscope axes,
    // angles and the time stamp, even a negative one, pass through unchanged.
    const FusionInput in = fusion_stage_input(&sample, 32767, -32768, 120, 359, -90, 180);
    const int32_t expected[13] = {1000, 0,     -1000, -65535, 65535, 380,          -32768,
                                  7,    32767, 359,   -90,    180,   INT32_MIN + 3};
    const int32_t got[13] = {in.accel[0], in.accel[1], in.accel[2], in.mag[0],  in.mag[1],
                             in.mag[2],   in.gyro[0],  in.gyro[1],  in.gyro[2], in.azimuth,
                             in.pitch,    in.roll,     in.time_ms};
    for (int i = 0; i < 13; ++i) {
        EXPECT_EQ(got[i], expected[i]) << "input word " << i;
    }
}

FusionOutput output(Quat q, Vec3 gravity, Vec3 linear) {
    FusionOutput out;
    out.orientation = q;
    out.gravity = gravity;
    out.linear_accel = linear;
    return out;
}

TEST(FusionStageWords, GravityLinearAccelerationAndQuaternion) {
    struct Case {
        const char *what;
        FusionOutput out;
        int32_t words[9];  // report words 6 to 14
    };
    const float nan = std::nanf("");
    // Words are the value times 100000000 in single precision: 9.80665 becomes 980665024 because
    // floats of that size lie 64 apart, and 25.0 would be 2500000000, so it clamps to INT32_MAX.
    // The quaternion is listed w first. Since w has no report word, a negative w flips x, y and z;
    // q and -q are the same rotation, so a reader can take w as not negative.
    const Case cases[] = {
        {"gravity x of 9.80665, linear acceleration 25.0 saturates",
         output({1.0f, 0.0f, 0.0f, 0.0f}, {9.80665f, 0.0f, 9.8f}, {25.0f, -25.0f, 0.5f}),
         {980665024, 0, 980000000, INT32_MAX, INT32_MIN, 50000000, 0, 0, 0}},
        {"w -0.5 negates x, y, z",
         output({-0.5f, 0.5f, -0.5f, 0.5f}, {0.0f, 0.0f, 0.0f}, {0.0f, 0.0f, 0.0f}),
         {0, 0, 0, 0, 0, 0, -50000000, 50000000, -50000000}},
        {"w -0.0 is not negative",
         output({-0.0f, 0.75f, -0.5f, 0.25f}, {0.0f, 0.0f, 0.0f}, {0.0f, 0.0f, 0.0f}),
         {0, 0, 0, 0, 0, 0, 75000000, -50000000, 25000000}},
        {"w NaN is not negative; NaN words are 0",
         output({nan, 0.25f, nan, -0.25f}, {nan, -9.8f, 0.0f}, {0.0f, nan, -0.1f}),
         {0, -980000000, 0, 0, 0, -10000000, 25000000, 0, -25000000}},
        {"w positive keeps the signs",
         output({0.5f, -0.5f, 0.5f, -0.5f}, {-0.0f, 1e-9f, -9.8f}, {-1e-8f, 1e-8f, 0.0f}),
         {0, 0, -980000000, -1, 1, 0, -50000000, 50000000, -50000000}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        SensorReport report = {};
        // Nonzero marks, so that even a stray write of 0 to these two fields shows up in the
        // checks below.
        report.magnetic_x = 11;
        report.accuracy = 3;
        fusion_stage_fill_words(&report, c.out);
        const int32_t got[9] = {report.gravity_x,      report.gravity_y,      report.gravity_z,
                                report.linear_accel_x, report.linear_accel_y, report.linear_accel_z,
                                report.rotation_x,     report.rotation_y,     report.rotation_z};
        for (int i = 0; i < 9; ++i) {
            EXPECT_EQ(got[i], c.words[i]) << "word " << 6 + i;
        }
        // The compass words and the accuracy class are not the stage's.
        EXPECT_EQ(report.magnetic_x, 11);
        EXPECT_EQ(report.accuracy, 3);
        EXPECT_EQ(report.reserved, 0);
    }
}

}  // namespace

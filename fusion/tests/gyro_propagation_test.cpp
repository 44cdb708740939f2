// Gyroscope propagation.
#include <limits.h>

#include "fusion_test_support.h"

namespace {

using GyroPropagationTest = FusionTest;

// The start quaternion has length 2 and a negative w. Normalising gives -1 for w, and the sign
// flip that keeps w non-negative gives 1 and turns the three zeros into minus zeros. The
// comparison is bit for bit, so the signs of those zeros count.
TEST_F(GyroPropagationTest, FirstCallHasZeroStep) {
    g_fusion.attitude = Quat{-2.0f, 0.0f, 0.0f, 0.0f};
    Quat q = gyro_propagate(gyro_input(1000, -500, 20, 5000));
    EXPECT_EQ(g_fusion.gyro_dt, 0.0f);
    EXPECT_QUAT_BITS(q, (Quat{1.0f, -0.0f, -0.0f, -0.0f}));
    // The rate is in rad/s: counts times the 0.07 scale, divided by 57.296. 1000 counts give about
    // 1.2217.
    EXPECT_EQ(g_fusion.gyro_rate[0], 1000.0f * 0.07f / 57.296f);
    EXPECT_EQ(g_fusion.gyro_rate[1], -500.0f * 0.07f / 57.296f);
    EXPECT_EQ(g_fusion.gyro_last_time, 5000);
}

TEST_F(GyroPropagationTest, ThousandCountsTurnAboutX) {
    // The first call has a zero step but stores the rate, so the second averages two equal rates
    // and turns by 1.2217 x 0.01 = 0.012217 rad.
    Quat q = gyro_propagate(gyro_input(1000, 0, 0, 0));
    g_fusion.attitude = q;
    EXPECT_NEAR(g_fusion.gyro_rate[0], 1.2217f, 1e-4f);
    q = gyro_propagate(gyro_input(1000, 0, 0, 10));
    EXPECT_EQ(g_fusion.gyro_dt, 0.01f);
    const float angle = 2.0f * atan2f(sqrtf(q.x * q.x + q.y * q.y + q.z * q.z), q.w);
    EXPECT_NEAR(angle, 0.012217f, 1e-5f);
    EXPECT_GT(q.x, 0.0f);
    EXPECT_EQ(q.y, 0.0f);
    EXPECT_EQ(q.z, 0.0f);
}

TEST_F(GyroPropagationTest, TrapezoidAveragesWithPreviousRate) {
    // Leaves a previous rate of zero and time stamp 0 for the next call to average with.
    gyro_propagate(gyro_input(0, 0, 0, 0));
    Quat q = gyro_propagate(gyro_input(0, 0, 1000, 100));
    // Half of the new rate over 0.1 s.
    const float half_rate = (1000.0f * 0.07f / 57.296f + 0.0f) / 2.0f;
    // quat_integrate_rate takes its step from g_fusion.gyro_dt, so this must run after the call
    // above has set it to 0.1 s.
    const Quat want = quat_normalize(quat_integrate_rate(Quat{1, 0, 0, 0}, Vec3{0, 0, half_rate}));
    EXPECT_QUAT_BITS(q, want);
    EXPECT_NEAR(q.z, half_rate * 0.05f, 5e-5f);  // before normalisation
}

TEST_F(GyroPropagationTest, BiasAndScaleApplyPerAxis) {
    const Quat start = axis_angle(0.6, 0.0, 0.8, 0.9);
    g_fusion.attitude = start;
    g_fusion.gyro_bias[0] = 12.0f;
    g_fusion.gyro_bias[1] = -3.5f;
    g_fusion.gyro_bias[2] = 0.25f;
    g_fusion.gyro_scale[1] = 0.072f;
    gyro_propagate(gyro_input(0, 0, 0, 0));
    // The bias is subtracted before scaling: 12 - 12 = 0, -3 + 3.5 = 0.5 and 0 - 0.25 = -0.25
    // counts. Only y uses the 0.072 scale.
    Quat q = gyro_propagate(gyro_input(12, -3, 0, 20));
    EXPECT_EQ(g_fusion.gyro_rate[0], 0.0f);
    EXPECT_EQ(g_fusion.gyro_rate[1], 0.5f * 0.072f / 57.296f);
    EXPECT_EQ(g_fusion.gyro_rate[2], -0.25f * 0.07f / 57.296f);
    EXPECT_NE(float_bits(q.y), float_bits(quat_normalize(start).y));

    // A reading equal to the bias on every axis leaves the attitude alone.
    g_fusion = kFusionInitialState;
    g_fusion.attitude = start;
    for (int a = 0; a < 3; ++a)
        g_fusion.gyro_bias[a] = 7.0f;
    // This call makes the stored previous rate zero too; otherwise the average in the next step
    // would still turn the attitude.
    gyro_propagate(gyro_input(7, 7, 7, 0));
    q = gyro_propagate(gyro_input(7, 7, 7, 10));
    for (int a = 0; a < 3; ++a)
        EXPECT_EQ(g_fusion.gyro_rate[a], 0.0f);
    EXPECT_QUAT_BITS(q, quat_normalize(start));
}

TEST_F(GyroPropagationTest, StepLengthFromTimeDifference) {
    // Across the wrap the difference is 5 ms up to INT32_MIN plus 5 ms beyond, so 10 ms.
    struct Case {
        int32_t last;
        int32_t now;
        float dt;
    };
    const Case cases[] = {
        {1000, 1010, 0.01f},
        {INT32_MAX - 4, INT32_MIN + 5, 0.01f},  // millisecond counter wrapped
        {1000, 990, -0.01f},                    // backwards: integrated backwards
        {kNoPreviousStep, 99, 0.0f},            // no previous step
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.now);
        g_fusion = kFusionInitialState;
        g_fusion.gyro_last_time = c.last;
        gyro_propagate(gyro_input(0, 0, 0, c.now));
        EXPECT_EQ(g_fusion.gyro_dt, c.dt);
        EXPECT_EQ(g_fusion.gyro_last_time, c.now);
    }
}

TEST_F(GyroPropagationTest, IntegrateRateExample) {
    // Each step adds half the rate times the step: 0.5 x 1 x 0.1 = 0.05 in z. The length becomes
    // sqrt(1.0025), hence 0.04994 after normalising.
    g_fusion.gyro_dt = 0.1f;
    Quat q = quat_integrate_rate(Quat{1, 0, 0, 0}, Vec3{0, 0, 1});
    EXPECT_QUAT_NEAR(q, (Quat{1.0f, 0.0f, 0.0f, 0.05f}), 0.0f);
    EXPECT_QUAT_NEAR(quat_normalize(q), (Quat{0.99875f, 0.0f, 0.0f, 0.04994f}), 1e-5f);
    // A rate in device coordinates composes on the right: q * (0, w).
    const Quat a = axis_angle(1, 0, 0, M_PI / 2);
    g_fusion.gyro_dt = 0.001f;
    Quat b = quat_normalize(quat_integrate_rate(a, Vec3{0, 0, 1}));
    const Quat want = quat_multiply(a, axis_angle(0, 0, 1, 0.001));
    // Composing on the left would flip the sign of y, a difference of about 7e-4 that this
    // tolerance catches.
    EXPECT_QUAT_NEAR(b, want, 1e-6f);
}

}  // namespace

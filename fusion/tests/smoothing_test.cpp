// Output smoothing.
#include <limits.h>

#include "fusion_test_support.h"

namespace {

using SmoothingTest = FusionTest;

// A turn of angle rad about z from a tilted start, so that no input is the
// identity (which the smoother treats as "not seeded").
Quat turned(double angle) {
    return quat_multiply(axis_angle(0, 0, 1, angle), axis_angle(1, 0, 0, 0.4));
}

// Attitudes about x starting from the half turn (0, 1, 0, 0): the angle
// between two of them is computed from a scalar part far from 1, so step
// angles come out accurate to a few 1e-6 rad.
Quat about_x_from_half_turn(double angle) {
    const double h = angle / 2.0;
    return Quat{static_cast<float>(-std::sin(h)), static_cast<float>(std::cos(h)), 0.0f, 0.0f};
}

TEST_F(SmoothingTest, FirstCallSeedsFromInput) {
    const Quat q = turned(0.7);
    const Quat out = smooth_attitude(q);
    EXPECT_QUAT_BITS(out, q);
    EXPECT_EQ(g_fusion.step_angles[0], 0.0f);
    EXPECT_EQ(g_fusion.smoothing_weight, 0.0f);
    EXPECT_EQ(g_fusion.step_count, 1);
}

TEST_F(SmoothingTest, ConstantInputHoldsOutput) {
    const Quat q = turned(-1.2);
    for (int i = 0; i < 40; ++i) {
        const Quat out = smooth_attitude(q);
        EXPECT_QUAT_BITS(out, q);
    }
    EXPECT_EQ(g_fusion.smoothing_weight, 0.0f);
}

TEST_F(SmoothingTest, ZeroJitterReferenceFollowsInput) {
    g_fusion.jitter_reference = 0.0f;
    for (int i = 0; i < 20; ++i) {
        const Quat q = turned(0.001 * i * i);
        const Quat out = smooth_attitude(q);
        EXPECT_EQ(g_fusion.smoothing_weight, 1.0f);
        EXPECT_QUAT_NEAR(out, q, 1e-6f);
    }
}

TEST_F(SmoothingTest, SteadyTurnReachesFullWeightOnEleventhCall) {
    // 0.01 rad per call: the 16-call mean is 0.01 (n - 1) / 16 on call n,
    // first above 3 x 0.002 on call 11.
    for (int n = 1; n <= 40; ++n) {
        SCOPED_TRACE(n);
        const Quat q = turned(0.01 * n);
        const Quat out = smooth_attitude(q);
        if (n <= 10) {
            EXPECT_LT(g_fusion.smoothing_weight, 1.0f);
        } else {
            EXPECT_EQ(g_fusion.smoothing_weight, 1.0f);
            EXPECT_QUAT_NEAR(out, q, 1e-6f);
        }
    }
}

TEST_F(SmoothingTest, WeightByExponent) {
    // Steps of half the multiplied jitter reference, once all 16 entries hold
    // them (17th call on). Larger than the defaults (0.03 rad per step against
    // 0.02 x 3) so that float step angles are accurate.
    struct Case {
        float exponent;
        float weight;
    };
    const Case cases[] = {{0.1f, 0.5f},   {1.0f, 0.5f},    {2.0f, 0.25f},
                          {3.0f, 0.125f}, {4.0f, 0.0625f}, {5.0f, 0.5f}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.exponent);
        g_fusion = kFusionInitialState;
        g_fusion.jitter_reference = 0.02f;
        fusion_set_param(FUSION_PARAM_SMOOTHING_EXPONENT, c.exponent);
        for (int n = 1; n <= 17; ++n) {
            smooth_attitude(about_x_from_half_turn(0.03 * n));
        }
        EXPECT_NEAR(g_fusion.smoothing_weight, c.weight, c.weight * 2e-3f);

        // The same at the default levels, 0.003 rad per step against 0.002 x 3:
        // step angles that small come out of acosf about 1% short.
        g_fusion = kFusionInitialState;
        fusion_set_param(FUSION_PARAM_SMOOTHING_EXPONENT, c.exponent);
        for (int n = 1; n <= 17; ++n) {
            smooth_attitude(turned(0.003 * n));
        }
        EXPECT_NEAR(g_fusion.smoothing_weight, c.weight, c.weight * 0.05f);
    }
}

TEST_F(SmoothingTest, SlowTurnIsDampedByTheWeight) {
    g_fusion.jitter_reference = 0.02f;
    fusion_set_param(FUSION_PARAM_SMOOTHING_EXPONENT, 1.0f);
    Quat out{};
    for (int n = 1; n <= 17; ++n) {
        out = smooth_attitude(about_x_from_half_turn(0.03 * n));
    }
    // With weight 0.5 the output trails the input by about one step.
    const float lag = quat_angle_between(out, about_x_from_half_turn(0.03 * 17));
    EXPECT_GT(lag, 0.015f);
    EXPECT_LT(lag, 0.1f);
}

// Calls first..last of a sequence that turns by `step` rad every `every` calls.
void run_jitter_calls(int first, int last, double step, int every) {
    for (int n = first; n <= last; ++n) {
        smooth_attitude(about_x_from_half_turn(step * (n / every)));
    }
}

TEST_F(SmoothingTest, LearnedJitterOnlyEvery64CallsAndAbove0005) {
    struct Case {
        const char *name;
        double step;
        int every;
        bool quiet;
        bool learned;  // at call 80, to the mean step
    };
    const Case cases[] = {
        {"mean 0.001", 0.008, 8, true, true},
        {"mean 0.0004", 0.0064, 16, true, false},
        {"gyroscope not quiet", 0.008, 8, false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        g_fusion = kFusionInitialState;
        if (!c.quiet) {
            for (int k = 0; k < 3; ++k)
                g_fusion.gyro_activity[k] = 6400;
        }
        run_jitter_calls(1, 79, c.step, c.every);
        EXPECT_EQ(g_fusion.learned_jitter, 0.002f);
        run_jitter_calls(80, 80, c.step, c.every);
        const double mean = c.step / c.every;
        if (c.learned) {
            EXPECT_NEAR(g_fusion.learned_jitter, mean, mean * 0.05);
        } else {
            EXPECT_EQ(g_fusion.learned_jitter, 0.002f);
        }
    }
}

TEST_F(SmoothingTest, StepAngleBetweenCalls) {
    EXPECT_EQ(attitude_step_angle(turned(0.2)), 0.0f);  // first call
    EXPECT_NEAR(attitude_step_angle(turned(0.5)), 0.3f, 1e-3f);
    EXPECT_NEAR(attitude_step_angle(turned(0.4)), 0.1f, 1e-3f);
}

TEST_F(SmoothingTest, CountersKeepPhaseWhenTheyWrap) {
    g_fusion.step_count = INT32_MAX;
    g_fusion.step_mean_count = INT32_MAX;
    smooth_attitude(turned(0.1));
    // INT32_MAX mod 16 = 15; the count after it is a multiple of 16 again, so
    // this was a "16th call" and the mean went to slot INT32_MAX mod 4 = 3.
    EXPECT_EQ(g_fusion.step_count % 16, 0);
    EXPECT_GT(g_fusion.step_count, 0);
    EXPECT_GT(g_fusion.step_mean_count, 3);
    EXPECT_EQ(g_fusion.step_mean_count % 4, 0);
}

}  // namespace

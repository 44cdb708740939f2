// Complementary attitude blend and the accelerometer deviation.
#include <limits.h>

#include "fusion_test_support.h"

namespace {

using BlendTest = FusionTest;

// The first call copies its sample into each entry of the window, so the mean equals the sample
// and the deviation is 0. Compared with a zeroed window instead, a z of 1000 would add 333 to the
// deviation of a device at rest.
TEST_F(BlendTest, FirstDeviationPrimesTheWindow) {
    EXPECT_EQ(accel_deviation(10, -5, 1000), 0.0f);
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(g_fusion.accel_window_samples[i][0], 10);
        EXPECT_EQ(g_fusion.accel_window_samples[i][1], -5);
        EXPECT_EQ(g_fusion.accel_window_samples[i][2], 1000);
    }
    EXPECT_EQ(g_fusion.accel_window_samples[4][2], 0);  // only accel_window entries

    // The window is already primed here, so the state is reset to make blend_attitude the first
    // caller. Deviation 0 then gives the full factor of 1.
    g_fusion = kFusionInitialState;
    blend_attitude(make_input(10, -5, 1000, 0, 0, 0));
    EXPECT_EQ(g_fusion.accel_factor, 1.0f);
}

// The deviation is the sum of the absolute differences from the mean on the three axes, divided by
// 3 in integers. For (1, -1, 1001) that is (1 + 1 + 1) / 3 = 1, where signed differences would
// cancel to 1 / 3 = 0. With a window of one, (-30, 0, 970) gives (30 + 0 + 30) / 3 = 20.
TEST_F(BlendTest, DeviationFromMeanOfPreviousSamples) {
    struct Case {
        const char *name;
        int32_t window;
        int32_t last[3];  // after four samples (0, 0, 1000)
        float dev;
    };
    const Case cases[] = {
        {"deviation of 4", 4, {0, 0, 1012}, 4.0f},
        {"a total of 2 counts as 0", 4, {1, 1, 1000}, 0.0f},
        {"a total of 3 counts as 1", 4, {1, -1, 1001}, 1.0f},
        {"window of one", 1, {-30, 0, 970}, 20.0f},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        g_fusion = kFusionInitialState;
        fusion_set_param(FUSION_PARAM_ACCEL_WINDOW, static_cast<float>(c.window));
        for (int i = 0; i < 4; ++i) {
            ASSERT_EQ(accel_deviation(0, 0, 1000), 0.0f);
        }
        EXPECT_EQ(accel_deviation(c.last[0], c.last[1], c.last[2]), c.dev);
        // The four level samples took history entries 0 to 3, zeros included, so the fifth call
        // writes entry 4.
        EXPECT_EQ(g_fusion.accel_deviation_history[4], static_cast<int32_t>(c.dev));
        EXPECT_EQ(g_fusion.accel_deviation_count, 5);
    }
}

TEST_F(BlendTest, MeanCoversTheWindowBeforeTheCurrentSample) {
    // Window 4: samples 0, 0, 0, 0, then 40 (dev 40/3 = 13), then 0 against
    // the mean of (40, 0, 0, 0) = 10 on x: dev 10/3 = 3.
    const int32_t xs[] = {0, 0, 0, 0, 40, 0};
    // The fifth value shows that the current sample stays out of its own mean: with 40 included
    // the mean would be 10 and the deviation 30 / 3 = 10, not 13.
    const float want[] = {0, 0, 0, 0, 13, 3};
    for (int i = 0; i < 6; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(accel_deviation(xs[i], 0, 1000), want[i]);
    }
}

TEST_F(BlendTest, AccelFactorOfDeviationFour) {
    // These readings settle the mean at 1000, so the 1012 that follows deviates by 12 / 3 = 4.
    for (int i = 0; i < 4; ++i) {
        blend_attitude(make_input(0, 0, 1000, 0, 0, 0));
    }
    blend_attitude(make_input(0, 0, 1012, 0, 0, 0));
    const float ratio = 4.0f / (15.0f * 3.5f);
    // The ratio is about 0.0762 and the factor about 0.9942. The exact comparison depends on float
    // rounding, so regrouping this arithmetic can break it; the check in double below allows for
    // rounding.
    EXPECT_EQ(g_fusion.accel_factor, 1.0f - ratio * ratio);
    EXPECT_NEAR(g_fusion.accel_factor, 1.0 - (4.0 / 52.5) * (4.0 / 52.5), 1e-6);
    // The gyro rate is 0, so the rate factor is 1 and leaves the product of accelerometer factor
    // and gain unchanged.
    EXPECT_EQ(g_fusion.blend_weight, g_fusion.accel_factor * 0.1f);
}

// The factor is 1 - (rate / limit)^2, held at 0 from the limit upwards. Half the limit gives 1 -
// 0.25 = 0.75; 1.5 times the limit would give 1 - 2.25 = -1.25 without the clamp, and a negative
// weight would push the blend away from the reference.
TEST_F(BlendTest, RateFactor) {
    const float limit = 100.0f / 57.296f;
    struct Case {
        float rate[3];
        float factor;
    };
    const Case cases[] = {
        {{0.0f, 0.0f, 0.0f}, 1.0f},
        {{limit, 0.0f, 0.0f}, 0.0f},  // exactly at the limit
        {{0.0f, -limit, 0.0f}, 0.0f},
        {{limit * 1.5f, 0.0f, 0.0f}, 0.0f},  // faster: 0, never negative
        {{0.0f, 0.0f, limit / 2.0f}, 0.75f},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.rate[0] << " " << c.rate[1] << " " << c.rate[2]);
        g_fusion = kFusionInitialState;
        for (int a = 0; a < 3; ++a)
            g_fusion.gyro_rate[a] = c.rate[a];
        // The rate comes from g_fusion.gyro_rate, not from the gyro counts of the input, which are
        // 0 here.
        blend_attitude(make_input(0, 0, 1000, 0, 0, 0));
        EXPECT_NEAR(g_fusion.rate_factor, c.factor, 1e-6f);
        EXPECT_GE(g_fusion.rate_factor, 0.0f);
    }
}

// Both factors are 1 on a fresh state at rest, so the weight is the gain alone. From 0.3 towards
// 0.8 rad about the same axis, a tenth of the way is 0.3 + 0.1 * 0.5 = 0.35.
TEST_F(BlendTest, MovesTenPercentOfTheWayAtRest) {
    g_fusion.gyro_attitude = axis_angle(0, 0, 1, 0.3);
    g_fusion.reference_attitude = axis_angle(0, 0, 1, 0.8);
    Quat q = blend_attitude(make_input(0, 0, 1000, 0, 0, 0));
    EXPECT_EQ(g_fusion.blend_weight, 0.1f);
    EXPECT_QUAT_NEAR(q, axis_angle(0, 0, 1, 0.35), 1e-6f);
}

// The squared length of this quaternion is 0.95, so a blend or renormalisation at weight 0 would
// change its bits. With rate limit 0 at rest, a plain rate / limit would be 0 / 0 and spread NaN
// into the attitude.
TEST_F(BlendTest, ZeroWeightReturnsGyroAttitudeBitForBit) {
    const Quat gyro{0.9f, 0.1f, -0.3f, 0.2f};  // not unit length
    struct Case {
        const char *name;
        void (*setup)();
    };
    const Case cases[] = {
        {"gain 0", [] { fusion_set_param(FUSION_PARAM_BLEND_GAIN, 0.0f); }},
        {"turning fast", [] { g_fusion.gyro_rate[0] = 5.0f; }},
        {"noise level 0", [] { g_fusion.accel_noise_level = 0.0f; }},
        {"rate limit 0 at rest", [] { fusion_set_param(FUSION_PARAM_RATE_LIMIT, 0.0f); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        g_fusion = kFusionInitialState;
        g_fusion.gyro_attitude = gyro;
        g_fusion.reference_attitude = axis_angle(1, 0, 0, 1.0);
        // The setup runs after the reset, which would otherwise undo its change to the state.
        c.setup();
        Quat q = blend_attitude(make_input(0, 0, 1000, 0, 0, 0));
        EXPECT_QUAT_BITS(q, gyro);
    }
}

TEST_F(BlendTest, CountersKeepRingIndicesInside) {
    // Counts above 0 also skip the priming, so the sample meets a window of zeros and deviates by
    // 1000 / 3 = 333. A plain increment from INT32_MAX would be signed overflow, so the counters
    // have to drop to a smaller value of the same phase.
    g_fusion.accel_deviation_count = INT32_MAX;
    g_fusion.accel_window_count = INT32_MAX;
    accel_deviation(0, 0, 1000);
    // INT32_MAX mod 50 = 47 and mod 4 = 3.
    EXPECT_EQ(g_fusion.accel_deviation_history[47], 1000 / 3);
    EXPECT_EQ(g_fusion.accel_window_samples[3][2], 1000);
    // Still past 50 deviations and never back to "first call".
    EXPECT_GT(g_fusion.accel_deviation_count, 50);
    EXPECT_GT(g_fusion.accel_window_count, 0);
    // The phases modulo the ring lengths carry on.
    EXPECT_EQ(g_fusion.accel_deviation_count % 50, 48);
    EXPECT_EQ(g_fusion.accel_window_count % 4, 0);
}

// accel_deviation keeps the window's sums from call to call. Against the
// window's entries summed afresh (a state without kept sums), every call of a
// stream with large values that wrap the sums and window lengths changed in
// between must give the same deviation and leave the same window.
TEST_F(BlendTest, KeptWindowSumsMatchTheEntries) {
    struct Step {
        int32_t window;  // set before the call
        int32_t sample[3];
    };
    const Step steps[] = {
        {4, {10, -5, 1000}},     {4, {14, 0, 1012}},   {4, {INT32_MAX, INT32_MIN, 7}},
        {4, {INT32_MAX, -1, 7}}, {7, {3, 4, 5}},       {7, {-300, 20, 990}},
        {2, {-300, 20, 990}},    {15, {1, 2, 3}},      {15, {INT32_MIN, INT32_MIN, INT32_MIN}},
        {1, {5, 5, 5}},          {4, {100, 200, 300}}, {4, {0, 0, 0}},
    };
    // Later rounds start with the window that the previous round left, so the first steps also run
    // on old entries.
    for (int round = 0; round < 3; ++round) {
        for (const Step &step : steps) {
            SCOPED_TRACE(testing::Message() << round << " " << step.window);
            fusion_set_param(FUSION_PARAM_ACCEL_WINDOW, static_cast<float>(step.window));
            FusionState cold = g_fusion;
            // Size 0 marks the kept sums as absent, so the second call has to add up the entries.
            // The copy is taken before the first call so that both start from the same window.
            cold.accel_window_sum_size = 0;
            const float kept = accel_deviation(step.sample[0], step.sample[1], step.sample[2]);
            const FusionState warm = g_fusion;
            g_fusion = cold;
            const float fresh = accel_deviation(step.sample[0], step.sample[1], step.sample[2]);
            EXPECT_EQ(kept, fresh);
            for (int a = 0; a < 3; ++a) {
                // Equal deviations could hide sums that differ, since the integer divisions drop
                // remainders.
                EXPECT_EQ(warm.accel_window_sum[a], g_fusion.accel_window_sum[a]);
            }
            // The stream goes on from the state with kept sums; continuing from the fresh one
            // would rebuild them at each step and hide an error that builds up.
            g_fusion = warm;
        }
    }
}

}  // namespace

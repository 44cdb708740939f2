// Gyroscope rest detection and bias.
#include <limits.h>

#include "fusion_test_support.h"

namespace {

using RestDetectionTest = FusionTest;

// Feeds n samples 30 ms apart, starting at t0; returns the next time stamp.
int32_t feed(int n, int32_t gx, int32_t gy, int32_t gz, int32_t t0) {
    int32_t t = t0;
    for (int i = 0; i < n; ++i) {
        gyro_bias_update(gyro_input(gx, gy, gz, t));
        t += 30;
    }
    return t;
}

TEST_F(RestDetectionTest, AcceptsSamplesAtLeast30MsApart) {
    // Calls every 10 ms: 0 and 10 and 20 are within 29 ms of the start value 0.
    for (int32_t t = 0; t < 300; t += 10) {
        gyro_bias_update(gyro_input(1, 2, 3, t));
    }
    EXPECT_EQ(g_fusion.rest_count, 9);  // 30, 60, ..., 270
    EXPECT_EQ(g_fusion.rest_last_time, 270);

    // A time stamp that goes backwards is not accepted until it passes again.
    gyro_bias_update(gyro_input(1, 2, 3, 100));
    gyro_bias_update(gyro_input(1, 2, 3, 299));
    EXPECT_EQ(g_fusion.rest_count, 9);
    gyro_bias_update(gyro_input(1, 2, 3, 300));
    EXPECT_EQ(g_fusion.rest_count, 10);
}

TEST_F(RestDetectionTest, ConstantWindowTakesBiasAndLocksThresholds) {
    g_fusion.learned_jitter = 0.0013f;
    int32_t t = feed(31, 5, -3, 2, 30);
    EXPECT_EQ(g_fusion.gyro_bias[0], 0.0f);  // no decision before the 32nd sample
    t = feed(1, 5, -3, 2, t);
    EXPECT_EQ(g_fusion.gyro_bias[0], 5.0f);
    EXPECT_EQ(g_fusion.gyro_bias[1], -3.0f);
    EXPECT_EQ(g_fusion.gyro_bias[2], 2.0f);
    for (int a = 0; a < 3; ++a) {
        EXPECT_EQ(g_fusion.gyro_activity[a], 0);
        EXPECT_EQ(g_fusion.rest_threshold[a], 0);
    }
    EXPECT_EQ(g_fusion.jitter_reference, 0.0013f);

    // 0 is not below 0 and not below 0 x 2: neither rest nor a raise again,
    // even once the window is constant at another value.
    feed(100, 9, 9, 9, t);
    EXPECT_EQ(g_fusion.gyro_bias[0], 5.0f);
    EXPECT_EQ(g_fusion.gyro_bias[1], -3.0f);
    for (int a = 0; a < 3; ++a) {
        EXPECT_EQ(g_fusion.rest_threshold[a], 0);
    }
}

TEST_F(RestDetectionTest, WindowMeanIsTheBias) {
    // Alternating 10 and 13 on x: mean 11.5; y and z constant.
    int32_t t = 30;
    for (int i = 0; i < 32; ++i) {
        gyro_bias_update(gyro_input(i % 2 ? 13 : 10, -7, 100, t));
        t += 30;
    }
    EXPECT_EQ(g_fusion.gyro_activity[0], 32 * 3);
    EXPECT_EQ(g_fusion.gyro_bias[0], 11.5f);
    EXPECT_EQ(g_fusion.gyro_bias[1], -7.0f);
    EXPECT_EQ(g_fusion.gyro_bias[2], 100.0f);
}

TEST_F(RestDetectionTest, IncrementalActivityRenewsOneEntryPerSample) {
    // Fill with 0, then one spike of 50 on x: the renewed entry compares the
    // newest sample with the oldest one of the window.
    int32_t t = feed(32, 0, 0, 0, 30);
    g_fusion.rest_threshold[0] = g_fusion.rest_threshold[1] = g_fusion.rest_threshold[2] = 10;
    t = feed(1, 50, 0, 0, t);
    EXPECT_EQ(g_fusion.gyro_activity[0], 50);
    // Back to 0: the next renewed entry is |0 - oldest (0)| = 0 and the spike's
    // own entry stays until it is renewed 31 samples later.
    t = feed(1, 0, 0, 0, t);
    EXPECT_EQ(g_fusion.gyro_activity[0], 50);
    t = feed(30, 0, 0, 0, t);
    EXPECT_EQ(g_fusion.gyro_activity[0], 100);  // spike is now the oldest sample
    feed(1, 0, 0, 0, t);
    EXPECT_EQ(g_fusion.gyro_activity[0], 50);
}

// Decisions for given activities: the window is kept constant at 4 counts so
// that the one renewed difference is 0 and the activity stays as set.
class RestDecisionTest : public FusionTest {
  protected:
    void prepare(const int32_t activity[3], const int32_t threshold[3]) {
        FusionState &s = g_fusion;
        s.rest_count = 40;
        for (int i = 0; i < kRestRingSize; ++i) {
            for (int a = 0; a < 3; ++a) {
                s.rest_ring[i][a] = 4;
                s.rest_diff[i][a] = 0;
            }
        }
        for (int a = 0; a < 3; ++a) {
            s.gyro_activity[a] = activity[a];
            s.rest_threshold[a] = threshold[a];
        }
        s.rest_last_time = 0;
        s.rest_last_raise = 1000;
    }
};

TEST_F(RestDecisionTest, ActivityAgainstThresholds) {
    struct Case {
        const char *name;
        int32_t activity[3];
        int32_t threshold[3];
        int32_t now;  // ms; the last raise was at 1000
        bool rest;
        int32_t want_threshold[3];
        int32_t want_last_raise;
    };
    const Case cases[] = {
        {"two still axes",
         {100, 200, 5000},
         {3200, 3200, 3200},
         2000,
         true,
         {100, 200, 5000},
         1000},
        {"one still axis, too active to raise",
         {7000, 7000, 100},
         {3200, 3200, 3200},
         2000,
         false,
         {3200, 3200, 3200},
         1000},
        {"one still axis, raise",
         {5000, 5000, 100},
         {3200, 3200, 3200},
         2000,
         false,
         {3201, 3201, 3201},
         2000},
        {"no still axis, raise after 301 ms",
         {3300, 3300, 3300},
         {3200, 3200, 3200},
         1301,
         false,
         {3201, 3201, 3201},
         1301},
        {"no still axis, 300 ms is too soon",
         {3300, 3300, 3300},
         {3200, 3200, 3200},
         1300,
         false,
         {3200, 3200, 3200},
         1000},
        {"equal to threshold is not still",
         {3200, 3200, 0},
         {3200, 3200, 3200},
         2000,
         false,
         {3201, 3201, 3201},
         2000},
        {"rest also sets the threshold of the active axis",
         {6400, 100, 100},
         {3200, 3200, 3200},
         2000,
         true,
         {6400, 100, 100},
         1000},
        {"equal to twice the threshold, not at rest",
         {6400, 6400, 100},
         {3200, 3200, 3200},
         2000,
         false,
         {3200, 3200, 3200},
         1000},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        g_fusion = kFusionInitialState;
        prepare(c.activity, c.threshold);
        gyro_bias_update(gyro_input(4, 4, 4, c.now));
        for (int a = 0; a < 3; ++a) {
            EXPECT_EQ(g_fusion.rest_threshold[a], c.want_threshold[a]) << a;
        }
        EXPECT_EQ(g_fusion.gyro_bias[0], c.rest ? 4.0f : 0.0f);
        EXPECT_EQ(g_fusion.rest_last_raise, c.want_last_raise);
    }
}

TEST_F(RestDecisionTest, RaiseUsesTheRaiseParameters) {
    const int32_t activity[3] = {3300, 3300, 3300};
    const int32_t threshold[3] = {3200, 3200, 3200};
    prepare(activity, threshold);
    fusion_set_param(FUSION_PARAM_REST_RAISE_STEP, 7.0f);
    fusion_set_param(FUSION_PARAM_REST_RAISE_INTERVAL, 50.0f);
    gyro_bias_update(gyro_input(4, 4, 4, 1051));
    EXPECT_EQ(g_fusion.rest_threshold[0], 3207);
    // The next raise needs another interval.
    gyro_bias_update(gyro_input(4, 4, 4, 1100));
    EXPECT_EQ(g_fusion.rest_threshold[0], 3207);
    gyro_bias_update(gyro_input(4, 4, 4, 1131));
    EXPECT_EQ(g_fusion.rest_threshold[0], 3214);
}

TEST_F(RestDecisionTest, NoiseLevelNeedsMoreThan50Deviations) {
    const int32_t activity[3] = {0, 0, 0};
    const int32_t threshold[3] = {10, 10, 10};
    for (int32_t count : {50, 51}) {
        SCOPED_TRACE(count);
        g_fusion = kFusionInitialState;
        prepare(activity, threshold);
        for (int i = 0; i < kDeviationHistorySize; ++i) {
            g_fusion.accel_deviation_history[i] = i;  // sum 1225
        }
        g_fusion.accel_deviation_count = count;
        gyro_bias_update(gyro_input(4, 4, 4, 2000));
        ASSERT_EQ(g_fusion.gyro_bias[0], 4.0f);  // at rest
        EXPECT_EQ(g_fusion.accel_noise_level, count > 50 ? 24.5f : 15.0f);
    }
}

TEST_F(RestDetectionTest, CountRestartsAtZeroInsteadOfOverflowing) {
    g_fusion.rest_count = INT32_MAX;
    feed(1, 1, 1, 1, 30);
    EXPECT_EQ(g_fusion.rest_count, 0);
    // The window refills: no decision for the next 31 samples.
    int32_t t = feed(31, 6, 6, 6, 60);
    EXPECT_EQ(g_fusion.gyro_bias[0], 0.0f);
    feed(1, 6, 6, 6, t);
    EXPECT_EQ(g_fusion.gyro_bias[0], 6.0f);
}

TEST_F(RestDetectionTest, ExtremeValuesWrapWithoutOverflow) {
    // Differences and sums of full-range values wrap in 32 bits (checked by
    // the sanitizer build); the stage keeps working afterwards.
    int32_t t = 30;
    for (int i = 0; i < 40; ++i) {
        int32_t v = i % 2 ? INT32_MAX : INT32_MIN;
        gyro_bias_update(gyro_input(v, i % 2 ? INT32_MIN : INT32_MAX, v, t));
        t += 30;
    }
    g_fusion.rest_threshold[0] = INT32_MAX;
    g_fusion.rest_raise_factor = INT32_MAX;
    gyro_bias_update(gyro_input(0, 0, 0, t + 1000));
    EXPECT_EQ(g_fusion.rest_count, 41);
}

}  // namespace

// fusion_update: the pipeline and its modes.
#include <math.h>

#include <vector>

#include "fusion_test_support.h"

namespace {

using UpdateTest = FusionTest;

const float kHalfSqrt2 = 0.70710678f;

FusionInput flat(int32_t mx, int32_t my, int32_t mz, int32_t t, int32_t gz = 0) {
    return make_input(0, 0, 1000, mx, my, mz, 0, 0, gz, t);
}

TEST_F(UpdateTest, FirstCallInModeTwo) {
    const FusionOutput out = fusion_update(flat(0, 20, -40, 0));
    EXPECT_QUAT_NEAR(out.orientation, (Quat{1, 0, 0, 0}), 0.0f);
    EXPECT_VEC_NEAR(out.gravity, (Vec3{0, 0, 9.8f}), 0.0f);
    EXPECT_VEC_NEAR(out.linear_accel, (Vec3{0, 0, 0}), 0.0f);
    EXPECT_EQ(g_fusion.first_run, 0);
}

TEST_F(UpdateTest, FirstCallSeedsEveryMode) {
    // Top edge east: a -90 degree turn about up, also in the modes that do
    // not use the reference afterwards.
    // 7 and -1 select no mode.
    const int32_t modes[] = {FUSION_MODE_GYRO,
                             FUSION_MODE_REFERENCE,
                             FUSION_MODE_BLEND,
                             FUSION_MODE_BLEND_GYRO_HEADING,
                             7,
                             -1};
    for (int32_t mode : modes) {
        SCOPED_TRACE(mode);
        g_fusion = kFusionInitialState;
        fusion_set_mode(mode);
        fusion_set_smoothing(0);
        const FusionOutput out = fusion_update(flat(-20, 0, -40, 0));
        EXPECT_QUAT_NEAR(out.orientation, (Quat{kHalfSqrt2, 0, 0, -kHalfSqrt2}), 1e-6f);
    }
}

TEST_F(UpdateTest, ShortAccelerometerOnFirstCallLeavesIdentity) {
    const FusionOutput out = fusion_update(make_input(0, 0, 500, -20, 0, -40));
    EXPECT_QUAT_BITS(g_fusion.attitude, (Quat{1, 0, 0, 0}));
    EXPECT_QUAT_NEAR(out.orientation, (Quat{1, 0, 0, 0}), 0.0f);
}

TEST_F(UpdateTest, ModeZeroFollowsGyroscopeUntilBiasIsTaken) {
    fusion_set_mode(FUSION_MODE_GYRO);
    fusion_set_smoothing(0);
    std::vector<Quat> seen;
    // A constant 50 counts on z, calls 10 ms apart; the field swings around
    // after the first call and must not matter.
    for (int i = 0; i < 150; ++i) {
        const int32_t mx = i == 0 ? 0 : (i % 2 ? 30 : -30);
        seen.push_back(fusion_update(flat(mx, 20, -40, 10 * i, 50)).orientation);
    }
    // Turning at first: 50 x 0.07 deg/s.
    EXPECT_GT(quat_angle_between(seen[0], seen[50]), 0.02f);
    // The 32nd accepted sample (at 960 ms) takes the reading as bias: still from then on.
    for (int i = 98; i < 150; ++i) {
        SCOPED_TRACE(i);
        EXPECT_QUAT_BITS(seen[i], seen[97]);
    }
    EXPECT_EQ(g_fusion.gyro_bias[2], 50.0f);
}

TEST_F(UpdateTest, ModeOneIsTheReferenceOfEachCycle) {
    fusion_set_mode(FUSION_MODE_REFERENCE);
    fusion_set_smoothing(0);
    struct Pose {
        int32_t mag[3];
        Quat want;
    };
    const Pose poses[] = {
        {{0, 20, -40}, {1, 0, 0, 0}},
        {{-20, 0, -40}, {kHalfSqrt2, 0, 0, -kHalfSqrt2}},
        {{20, 0, -40}, {kHalfSqrt2, 0, 0, kHalfSqrt2}},
        {{0, 20, -40}, {1, 0, 0, 0}},
    };
    int32_t t = 0;
    for (const Pose &p : poses) {
        SCOPED_TRACE(t);
        const FusionOutput out = fusion_update(flat(p.mag[0], p.mag[1], p.mag[2], t, 2000));
        EXPECT_QUAT_NEAR(out.orientation, p.want, 1e-6f);
        t += 10;
    }
}

TEST_F(UpdateTest, OtherModesHoldTheSeed) {
    fusion_set_mode(7);  // no mode
    fusion_set_smoothing(0);
    const Quat seed = fusion_update(flat(-20, 0, -40, 0)).orientation;
    for (int i = 1; i < 50; ++i) {
        const FusionOutput out =
            fusion_update(make_input(300 * i, -20 * i, 1000, 20, 0, -40, 900, -500, 70, 10 * i));
        EXPECT_QUAT_BITS(out.orientation, seed);
    }
    // Switching to mode 1 continues without a reseed, following the reference.
    fusion_set_mode(FUSION_MODE_REFERENCE);
    const FusionOutput out = fusion_update(flat(0, 20, -40, 1000));
    EXPECT_QUAT_NEAR(out.orientation, (Quat{1, 0, 0, 0}), 1e-6f);
}

TEST_F(UpdateTest, BlendConvergesToTheReference) {
    // Seeded facing north, then the device is found facing west with no
    // rotation measured: each cycle corrects 10% of the remaining difference.
    // The approach stops about 0.007 rad short, where the 10% step's cosine
    // rounds to 1 in float; the smoothed output damps the slow tail further.
    fusion_update(flat(0, 20, -40, 0));
    FusionOutput out{};
    for (int i = 1; i < 300; ++i) {
        out = fusion_update(flat(20, 0, -40, 10 * i));
    }
    EXPECT_LT(quat_angle_between(g_fusion.attitude, Quat{kHalfSqrt2, 0, 0, kHalfSqrt2}), 0.008f);
    EXPECT_LT(quat_angle_between(out.orientation, g_fusion.attitude), 0.05f);
    // Gravity and linear acceleration agree with the reported attitude.
    EXPECT_VEC_NEAR(out.gravity, gravity_from_attitude(out.orientation, flat(0, 0, 0, 0)), 0.0f);
    EXPECT_VEC_NEAR(out.linear_accel, (Vec3{0, 0, 0}), 1e-4f);
}

TEST_F(UpdateTest, WithoutSmoothingOutputIsTheFusedAttitude) {
    fusion_set_smoothing(0);
    for (int i = 0; i < 40; ++i) {
        const FusionOutput out = fusion_update(flat(i % 3 * 10, 20, -40, 10 * i, 300));
        EXPECT_QUAT_BITS(out.orientation, g_fusion.attitude);
        EXPECT_GE(out.orientation.w, 0.0f);
    }
}

TEST_F(UpdateTest, CompassAnglesHaveNoEffect) {
    std::vector<FusionOutput> runs[2];
    uint8_t blobs[2][172];
    for (int run = 0; run < 2; ++run) {
        g_fusion = kFusionInitialState;
        for (int i = 0; i < 200; ++i) {
            FusionInput in = make_input(10 * (i % 5), -20, 990, 5 * (i % 7), 20, -40, 3 + i % 4, -2,
                                        100 * (i / 50), 10 * i);
            in.azimuth = run == 0 ? 0 : 359 - i;
            in.pitch = run == 0 ? 0 : -90 + i;
            in.roll = run == 0 ? 0 : 45;
            runs[run].push_back(fusion_update(in));
        }
        fusion_export_state(blobs[run]);
    }
    ASSERT_EQ(runs[0].size(), runs[1].size());
    EXPECT_EQ(memcmp(runs[0].data(), runs[1].data(), runs[0].size() * sizeof(FusionOutput)), 0);
    EXPECT_EQ(memcmp(blobs[0], blobs[1], sizeof blobs[0]), 0);
}

TEST_F(UpdateTest, ScaleLearningOffLeavesCaptureAlone) {
    fusion_set_scale_learning(0);
    g_fusion.gyro_bias[0] = 1.0f;  // learning would otherwise run
    for (int i = 0; i < 20; ++i) {
        fusion_update(flat(0, 20, -40, 10 * i, 5000));
    }
    EXPECT_EQ(g_fusion.learn_state, kLearnArmed);
    EXPECT_QUAT_BITS(g_fusion.learn_hyp[kHypNominal], (Quat{1, 0, 0, 0}));
}

// A device lying flat, still, turning once about up and still again, with a
// gyroscope whose true sensitivity is not the nominal 0.07 deg/s per count.
// The magnetometer follows the true heading, so the learned scale must come
// out at the true one.
double learn_from_full_turn(double true_scale) {
    const double kField = 3000.0, kDip = 1.0;          // counts, rad
    const double kRateDegS = 90.0;                     // turn rate
    const int kStillCycles = 1500, kTurnCycles = 400;  // 10 ms cycles: 15 s, 4 s (360 deg)
    const int32_t kBias[3] = {4, -3, 2};               // counts
    double heading = 0.0;                              // rad, counter-clockwise about up
    int32_t t = 0;
    auto cycle = [&](bool turning) {
        if (turning) {
            heading += kRateDegS * M_PI / 180.0 * 0.01;
        }
        // World field (0, B cos dip, -B sin dip) in device axes after a turn
        // of `heading` about up.
        const double north = kField * std::cos(kDip);
        const int32_t mx = static_cast<int32_t>(std::lround(north * std::sin(heading)));
        const int32_t my = static_cast<int32_t>(std::lround(north * std::cos(heading)));
        const int32_t mz = static_cast<int32_t>(std::lround(-kField * std::sin(kDip)));
        const int32_t gz =
            kBias[2] + (turning ? static_cast<int32_t>(std::lround(kRateDegS / true_scale)) : 0);
        fusion_update(make_input(0, 0, 1000, mx, my, mz, kBias[0], kBias[1], gz, t));
        t += 10;
    };
    for (int i = 0; i < kStillCycles; ++i)
        cycle(false);
    for (int i = 0; i < kTurnCycles; ++i)
        cycle(true);
    for (int i = 0; i < kStillCycles; ++i)
        cycle(false);
    return g_fusion.gyro_scale[2];
}

TEST_F(UpdateTest, LearnsTheTrueSensitivityFromAFullTurn) {
    const double learned = learn_from_full_turn(0.072);
    printf("learned z scale %.6f for a true 0.072000\n", learned);
    EXPECT_NEAR(learned, 0.072, 0.0005);
    EXPECT_EQ(fusion_take_scale_update(2), 1);
    EXPECT_EQ(fusion_take_scale_update(0), 0);
    EXPECT_EQ(g_fusion.gyro_scale[0], 0.07f);
    EXPECT_EQ(g_fusion.gyro_scale[1], 0.07f);
    EXPECT_GT(g_fusion.scale_records[2].angle[2], 4.7123709f);
}

}  // namespace

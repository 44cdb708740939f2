// The fusion stage of the shipping fusiond binary, run in the device rig: the
// periodic save of the learned state, and the attitude, gravity and learned
// gyroscope sensitivity on generated motions against their true attitude.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "daemon_test_support.h"

namespace {

constexpr int kStillCycles = 3000;
constexpr int kWaitCycles = 100;  // cycles without compass offsets before the reported ones
constexpr int kTourCycles = 12000;
constexpr int kSettleCycles = 300;            // 3 s: the first seconds are not judged
constexpr double kTrueSensitivity = 0.0720;   // deg/s per count of the simulated gyroscope
constexpr double kNominalSensitivity = 0.07;  // what the fusion library starts from
constexpr double kSensitivityTolerance = 0.0005;
// The restarted run's turn angle over the first run's against the ratio of the
// sensitivities they integrate with: about 1.027 when adopted, 1 when not.
constexpr double kAngleRatioTolerance = 0.003;
constexpr uint64_t kTourSeed = 7;
// The wrap of the 32-bit millisecond stamp, 20 s into a run of 40 s (10 ms cycles).
constexpr long long kMsAtWrap = 2147483648LL;
constexpr long long kNsPerMs = 1000000;
constexpr int32_t kCycleMs = 10;
constexpr int kWrapAfterCycles = 2000;
constexpr int kWrapRunCycles = 4000;
constexpr int kWrapWindow = 100;  // cycles on either side of the wrap
// A recording sampled every 20 ms, stamped from 1000 ms: the whole tour and more.
constexpr int kRecordedCycles = 6000;
constexpr int32_t kRecordedPeriodMs = 20;
constexpr int32_t kRecordingStartMs = 1000;
constexpr double kStampsIgnoredRmsDeg = 20.0;  // half of every turn lost
constexpr int kStampedTourCycles = 3000;
constexpr uint64_t kOtherSeed = 2;
constexpr double kHandWobbleDegS = 5.0;  // hand wobble about each axis during turns
// RMS attitude error bounds, deg (measured: about 0.5 hand-held, 8 at constant rate).
constexpr double kHandTourRmsBoundDeg = 1.5;
constexpr double kConstantRateTourRmsBoundDeg = 12.0;
// Lying still and flat, after the first seconds.
constexpr double kGravityZWord = 980000000.0;        // 9.8 m/s^2 in 1e-8
constexpr double kStillGravityToleranceWords = 5e6;  // 0.05 m/s^2
constexpr int32_t kStillQuatSpreadWords = 2000000;   // 0.02 per component
constexpr double kStillAttitudeToleranceDeg = 1.5;
constexpr double kStillMeanLinearToleranceWords = 2e6;  // 0.02 m/s^2
constexpr int kAxisZ = 2;
// The hard-iron offset of every generated motion, as a calibration file: the
// compass starts calibrated, so what is measured here is the fusion.
constexpr char kTrueCalibration[] = "-35\n180\n420\n3\n";

// A float field (offsetof in ScaleRecord) of the z scale record.
double z_record_f32(const std::string &blob, size_t field) {
    return static_cast<double>(blob_float(blob, scale_record_offset(kAxisZ, field)));
}

// The tour of kTourSeed, sampled every period_ms, with the hand's wobble.
std::vector<MotionSample> hand_held_tour(int cycles, double period_ms, double wobble_deg_s) {
    return tour_samples(cycles, period_ms, wobble_deg_s, kTourSeed);
}

class FusionStage : public RigFixture {
  protected:
    // A fresh rig with the true offsets, the given stream and, if given, a state file.
    RigRun Run(const std::string &stream, const std::string &conf = "",
               const std::string *state = nullptr) {
        NewDir();
        Write(RIG_CONF_FILE, "nodes sensors\n" + conf);
        WriteCalibration(kTrueCalibration);
        if (state != nullptr) {
            Write(kStateFile, *state);
        }
        Write(RIG_STREAM_FILE, stream);
        return RunDaemon();
    }
};

// The period the product saves by, as its users are told.
static_assert(kFusionStateSavePeriod == 20002, "a state save every 20,002 reported cycles");

TEST_F(FusionStage, SaveOncePerPeriodOfReportedCycles) {
    struct Case {
        int cycles;
        int saves;
    };
    const Case cases[] = {
        {kFusionStateSavePeriod - 1, 0},
        {kFusionStateSavePeriod, 1},
        {2 * kFusionStateSavePeriod - 1, 1},
        {2 * kFusionStateSavePeriod, 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.cycles);
        const RigRun run = Run(still_stream(c.cycles));
        ASSERT_EQ(run.exit_status, 0) << run.log;
        EXPECT_EQ(run.logged, "");
        EXPECT_EQ(run.reports.size(), static_cast<size_t>(c.cycles));
        EXPECT_EQ(count_oplog_lines(run, kStateSaveRename), c.saves);
        const std::string state = Read(kStateFile);
        if (c.saves == 0) {
            EXPECT_EQ(state, "");  // created empty at start
        } else {
            EXPECT_TRUE(is_state_blob(state)) << state.size() << " bytes";
        }
        // The save allocates nothing either.
        EXPECT_EQ(run.stats.at("save_cycles"), c.saves);
        EXPECT_EQ(run.stats.at("cycle_allocs"), 0);
        EXPECT_EQ(run.stats.at("save_cycle_allocs"), 0);
    }
}

// Cycles that end without compass offsets (reachable only through the probe:
// the daemon's start-up always sets offsets) run no fusion step and do not count
// toward the save.
TEST_F(FusionStage, CyclesWithoutOffsetsDoNotCount) {
    struct Case {
        int cycles;
        int saves;
    };
    const Case cases[] = {{kWaitCycles + kFusionStateSavePeriod - 1, 0},
                          {kWaitCycles + kFusionStateSavePeriod, 1}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.cycles);
        NewDir();
        Write(RIG_CONF_FILE, "nodes sensors\n");
        WriteCalibration(kTrueCalibration);
        Write(RIG_STREAM_FILE, still_stream(c.cycles));
        const RigRun run = RunCycleProbe({std::to_string(kWaitCycles)});
        ASSERT_EQ(run.exit_status, 0) << run.log;
        EXPECT_EQ(run.stats.at("cycles"), c.cycles);
        EXPECT_EQ(run.reports.size(), static_cast<size_t>(c.cycles - kWaitCycles));
        EXPECT_EQ(count_oplog_lines(run, kStateSaveRename), c.saves);
    }
}

// SIGKILL at every file operation of the first save: the save comes before the
// report of its cycle, and the file holds the old blob or the new one, whole.
TEST_F(FusionStage, KilledDuringTheFirstSave) {
    // The old file: a blob saved by an earlier run on other noise.
    const RigRun earlier = Run(still_stream(kFusionStateSavePeriod, kOtherSeed));
    ASSERT_EQ(earlier.exit_status, 0) << earlier.log;
    const std::string old_blob = Read(kStateFile);
    ASSERT_TRUE(is_state_blob(old_blob));

    const RigRun before = Run(still_stream(kFusionStateSavePeriod - 1), "", &old_blob);
    const RigRun full = Run(still_stream(kFusionStateSavePeriod), "", &old_blob);
    ASSERT_EQ(full.exit_status, 0) << full.log;
    const std::string new_blob = Read(kStateFile);
    ASSERT_TRUE(is_state_blob(new_blob));
    ASSERT_NE(new_blob, old_blob);
    const int64_t first_op = before.stats.at("data_ops") + 1;
    const int64_t last_op = full.stats.at("data_ops");
    ASSERT_GT(last_op, first_op);
    for (int64_t kill_at = first_op; kill_at <= last_op; ++kill_at) {
        SCOPED_TRACE(kill_at);
        const RigRun run = Run(still_stream(kFusionStateSavePeriod),
                               "kill_at " + std::to_string(kill_at) + "\n", &old_blob);
        EXPECT_EQ(run.signal, SIGKILL);
        EXPECT_EQ(run.reports.size(), static_cast<size_t>(kFusionStateSavePeriod - 1));
        const std::string now = Read(kStateFile);
        EXPECT_TRUE(now == old_blob || now == new_blob) << now.size() << " bytes";
    }
}

// A save that cannot open its file is logged; the next one still comes a full
// period later.
TEST_F(FusionStage, FailedSaveKeepsTheSchedule) {
    struct Case {
        int cycles;
        int saves;
    };
    const Case cases[] = {{2 * kFusionStateSavePeriod - 1, 0}, {2 * kFusionStateSavePeriod, 1}};
    const std::string empty;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.cycles);
        // The state file exists, so the first file opened for writing is the save's.
        const RigRun run = Run(still_stream(c.cycles), "fail openw 1 EACCES\n", &empty);
        ASSERT_EQ(run.exit_status, 0) << run.log;
        EXPECT_EQ(run.logged, kLogOpenError);
        EXPECT_EQ(count_oplog_lines(run, kStateSaveRename), c.saves);
        EXPECT_EQ(is_state_blob(Read(kStateFile)), c.saves > 0);
    }
}

// A state file whose markers are right but which holds a float that is not
// finite is ignored like one with a wrong end marker: it would otherwise turn
// every later attitude, gravity and linear acceleration word into 0.
TEST_F(FusionStage, StateFileWithANonFiniteFloatIsIgnored) {
    constexpr int kCycles = 50;
    struct Case {
        const char *what;
        int32_t offset;
        uint32_t bits;
    };
    const Case cases[] = {
        {"NaN bias x", FUSION_STATE_OFFSET_BIAS, 0x7FC00000u},
        {"infinite scale of record z", scale_record_offset(kAxisZ, offsetof(ScaleRecord, scale)),
         0x7F800000u},
        {"NaN jitter reference", FUSION_STATE_OFFSET_JITTER, 0xFFC00000u},
    };
    const std::string fresh = fresh_state_blob();
    const std::string wrong_marker = with_word(fresh, FUSION_STATE_OFFSET_END, 0);
    const RigRun ignored = Run(still_stream(kCycles), "", &wrong_marker);
    ASSERT_EQ(ignored.reports.size(), static_cast<size_t>(kCycles)) << ignored.log;
    EXPECT_GT(ignored.reports.back()[8], kGravityZWord - kStillGravityToleranceWords);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const std::string poisoned = with_word(fresh, c.offset, c.bits);
        const RigRun run = Run(still_stream(kCycles), "", &poisoned);
        EXPECT_EQ(run.reports, ignored.reports);
    }
}

TEST_F(FusionStage, StillFlatDevice) {
    const RigRun run = Run(still_stream(kStillCycles));
    ASSERT_EQ(run.reports.size(), static_cast<size_t>(kStillCycles)) << run.log;
    const double expected[3] = {0.0, 0.0, kGravityZWord};
    std::array<int32_t, 3> low = {INT32_MAX, INT32_MAX, INT32_MAX};
    std::array<int32_t, 3> high = {INT32_MIN, INT32_MIN, INT32_MIN};
    double worst_gravity = 0.0;  // words
    double worst_tilt = 0.0;     // deg from the true (1, 0, 0, 0)
    double linear_sum[3] = {0.0, 0.0, 0.0};
    for (size_t k = kSettleCycles; k < run.reports.size(); ++k) {
        const RigReport &r = run.reports[k];
        for (int i = 0; i < 3; ++i) {
            worst_gravity = std::max(worst_gravity, std::fabs(r[6 + i] - expected[i]));
            low[i] = std::min(low[i], r[12 + i]);
            high[i] = std::max(high[i], r[12 + i]);
            linear_sum[i] += r[9 + i];
        }
        worst_tilt =
            std::max(worst_tilt, rig_angle_deg(rig_report_attitude(r), {1.0, 0.0, 0.0, 0.0}));
    }
    std::printf(
        "still and flat: gravity words within %.0f of (0, 0, 980000000); quaternion "
        "x, y, z spread %d %d %d (1e-8); attitude within %.3f deg of the truth\n",
        worst_gravity, high[0] - low[0], high[1] - low[1], high[2] - low[2], worst_tilt);
    EXPECT_LT(worst_gravity, kStillGravityToleranceWords);
    for (int i = 0; i < 3; ++i) {
        EXPECT_LT(high[i] - low[i], kStillQuatSpreadWords) << "quaternion component " << i + 1;
    }
    EXPECT_LT(worst_tilt, kStillAttitudeToleranceDeg);
    // The accelerometer reads gravity alone: linear acceleration is noise around 0.
    const double judged = static_cast<double>(run.reports.size() - kSettleCycles);
    for (int i = 0; i < 3; ++i) {
        EXPECT_LT(std::fabs(linear_sum[i] / judged), kStillMeanLinearToleranceWords)
            << "linear acceleration " << i;
    }
}

TEST_F(FusionStage, AttitudeFollowsATourAboutEveryAxis) {
    struct Case {
        const char *what;
        double wobble_deg_s;
        double bound_deg;  // RMS after the first seconds
    };
    const Case cases[] = {
        {"hand-held tour", kHandWobbleDegS, kHandTourRmsBoundDeg},
        // Every constant-rate turn is taken for rest after a second, its rate
        // for gyroscope bias: the attitude then lags behind the reference.
        {"constant-rate tour", 0.0, kConstantRateTourRmsBoundDeg},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<MotionSample> motion =
            hand_held_tour(kTourCycles, kCycleMs, c.wobble_deg_s);
        const RigRun run = Run(stream_text(motion));
        ASSERT_EQ(run.reports.size(), motion.size()) << run.log;
        const double rms = rms_error_deg(run.reports, motion, kSettleCycles, motion.size());
        std::printf("%s (wobble %.0f deg/s): RMS attitude error %.3f deg over cycles %d..%zu\n",
                    c.what, c.wobble_deg_s, rms, kSettleCycles, motion.size());
        EXPECT_LT(rms, c.bound_deg);
    }
}

// A recording's own time stamps are the daemon's clock: a hand-held tour
// sampled every 20 ms and stamped so, from 1000 ms, is followed as closely as the
// 10 ms tour. The same lines without stamps reach the daemon 10 ms apart, so
// the gyroscope's turns count half and the attitude falls behind.
TEST_F(FusionStage, RecordedTimeStampsAreTheClock) {
    const std::vector<MotionSample> motion =
        hand_held_tour(kRecordedCycles, kRecordedPeriodMs, kHandWobbleDegS);
    const RigRun run = Run(stamped_stream_text(motion, kRecordingStartMs, kRecordedPeriodMs));
    ASSERT_EQ(run.reports.size(), motion.size()) << run.log;
    const RigRun unstamped = Run(stream_text(motion));
    ASSERT_EQ(unstamped.reports.size(), motion.size()) << unstamped.log;
    const double rms = rms_error_deg(run.reports, motion, kSettleCycles, motion.size());
    const double rms_unstamped =
        rms_error_deg(unstamped.reports, motion, kSettleCycles, motion.size());
    std::printf(
        "hand-held tour sampled every %d ms: RMS attitude error %.3f deg with its time stamps, "
        "%.3f deg without\n",
        kRecordedPeriodMs, rms, rms_unstamped);
    EXPECT_LT(rms, kHandTourRmsBoundDeg);
    EXPECT_GT(rms_unstamped, kStampsIgnoredRmsDeg);
}

// Stamps 10 ms apart from 1000 ms are the clock the rig keeps itself when it
// starts at 1000 ms: the reports are the same word for word (and the start
// time does change them).
TEST_F(FusionStage, StampsAtTheSleepPeriodAreTheVirtualClock) {
    const std::vector<MotionSample> motion =
        hand_held_tour(kStampedTourCycles, kCycleMs, kHandWobbleDegS);
    const RigRun run = Run(stamped_stream_text(motion, kRecordingStartMs, kCycleMs));
    ASSERT_EQ(run.reports.size(), motion.size()) << run.log;
    const RigRun started =
        Run(stream_text(motion), "start_ns " + std::to_string(kRecordingStartMs * kNsPerMs) + "\n");
    const RigRun from_zero = Run(stream_text(motion));
    EXPECT_TRUE(run.reports == started.reports);
    EXPECT_FALSE(from_zero.reports == started.reports);
}

// The millisecond stamp wraps from 2^31 - 1 to -2^31 in the middle of a
// hand-held tour: the attitude keeps following.
TEST_F(FusionStage, AttitudeAcrossTheMillisecondWrap) {
    const std::vector<MotionSample> motion =
        hand_held_tour(kWrapRunCycles, kCycleMs, kHandWobbleDegS);
    const long long start_ns = (kMsAtWrap - kWrapAfterCycles * kCycleMs) * kNsPerMs;
    const RigRun run = Run(stream_text(motion), "start_ns " + std::to_string(start_ns) + "\n");
    ASSERT_EQ(run.reports.size(), motion.size()) << run.log;
    const double rms = rms_error_deg(run.reports, motion, kSettleCycles, motion.size());
    const double around_wrap = rms_error_deg(run.reports, motion, kWrapAfterCycles - kWrapWindow,
                                             kWrapAfterCycles + kWrapWindow);
    std::printf(
        "hand-held tour across the millisecond wrap: RMS attitude error %.3f deg, "
        "%.3f deg within 1 s of the wrap\n",
        rms, around_wrap);
    EXPECT_LT(rms, kHandTourRmsBoundDeg);
    EXPECT_LT(around_wrap, kHandTourRmsBoundDeg);
}

// A full turn about z between two rests with a gyroscope of 0.0720 deg/s per
// count: learning accepts a z sensitivity near it, the first save holds it, and a restart from that
// file integrates with it.
TEST_F(FusionStage, LearnedZSensitivitySavedAndAdopted) {
    MotionConfig config;
    config.kind = "turn-z";
    config.cycles = kFusionStateSavePeriod;
    config.gyro_deg_s_per_count = kTrueSensitivity;
    config.wobble_deg_s = kHandWobbleDegS;
    const std::string stream = stream_text(motion_generate(config));

    const RigRun first = Run(stream);
    ASSERT_EQ(first.exit_status, 0) << first.log;
    const std::string blob = Read(kStateFile);
    ASSERT_TRUE(is_state_blob(blob));
    const double learned = z_record_f32(blob, offsetof(ScaleRecord, scale));
    const double angle_first = z_record_f32(blob, offsetof(ScaleRecord, angle[kAxisZ]));
    std::printf(
        "learned z sensitivity %.6f deg/s per count (true %.4f); turn integrated to "
        "%.4f rad\n",
        learned, kTrueSensitivity, angle_first);
    EXPECT_NEAR(learned, kTrueSensitivity, kSensitivityTolerance);

    // The same motion after a restart with that file: the capture integrates the
    // gyroscope with the adopted sensitivity, so the turn's angle grows by the
    // ratio of the sensitivities, and learning accepts again.
    const RigRun second = Run(stream, "", &blob);
    ASSERT_EQ(second.exit_status, 0) << second.log;
    const std::string blob2 = Read(kStateFile);
    ASSERT_TRUE(is_state_blob(blob2));
    const double angle_second = z_record_f32(blob2, offsetof(ScaleRecord, angle[kAxisZ]));
    const double relearned = z_record_f32(blob2, offsetof(ScaleRecord, scale));
    std::printf(
        "after the restart: turn integrated to %.4f rad (ratio %.5f, sensitivities "
        "%.5f); learned again %.6f\n",
        angle_second, angle_second / angle_first, learned / kNominalSensitivity, relearned);
    EXPECT_NEAR(angle_second / angle_first, learned / kNominalSensitivity, kAngleRatioTolerance);
    EXPECT_NEAR(relearned, kTrueSensitivity, kSensitivityTolerance);
}

}  // namespace

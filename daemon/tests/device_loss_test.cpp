// The "sensors" input device lost and found again, with the shipping fusiond
// binary in the device rig: what the daemon reports, logs and saves while it is
// gone (nothing it did not measure), a device plugged back in or only after
// start, and a start on the files that a run without the device left behind.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "daemon_test_support.h"

namespace {

constexpr int kCycleMs = 10;
// The hand-held tour of the fusion tests: its turns are learned, and its save
// comes in the last cycle.
constexpr int kTourCycles = kFusionStateSavePeriod;
constexpr double kHandWobbleDegS = 5.0;
constexpr uint64_t kTourSeed = 7;
constexpr int kUnplugCycle = 5000;  // 1-based, as unplug_at takes it
// Plugged back in 10 s later, in the middle of a turn; the first second after
// it is judged on its own (measured: 0.6 deg; 79 deg when the gap is integrated).
constexpr int kReplugCycle = 6000;
constexpr int kFirstSecondCycles = 100;
constexpr double kFirstSecondRmsBoundDeg = 3.0;
constexpr double kHandTourRmsBoundDeg = 1.5;  // as the fusion tests judge the whole tour
// A restart on a device lying still, judged after its first seconds.
constexpr int kRestartCycles = 3000;
constexpr int kSettleCycles = 300;
constexpr double kRestartToleranceDeg = 0.1;  // of RMS attitude error
// While the device is gone it is looked for once every this many cycles.
constexpr int kRescanCycles = 100;
constexpr int kShortRunCycles = 400;
// The hard-iron offset of every generated motion: the compass starts calibrated.
constexpr char kTrueCalibration[] = "-35\n180\n420\n3\n";
constexpr char kLogLost[] = "6 Sensors_daemon: lost 'sensors' input device\n";
constexpr char kLogFound[] = "4 Sensors_daemon: found 'sensors' input device\n";
// A still device, the one plugged in after it with another field, and stream
// lines no query answers (the device is gone); field x words against the true
// offsets.
constexpr std::array<int32_t, 9> kFirstDevice = {0, 0, 1024, 300, 400, 500, 1, -2, 3};
constexpr std::array<int32_t, 9> kSecondDevice = {0, 0, 1024, 400, 500, 600, 1, -2, 3};
constexpr std::array<int32_t, 9> kNeverAnswered = {0, 0, 1024, 999, 999, 999, 1, -2, 3};
constexpr int32_t kFirstFieldX = 33500;  // (300 - -35) / 10 * 1000
constexpr int32_t kSecondFieldX = 43500;

// The gyroscope bias and rest thresholds of a state blob, or "no state" for a
// file that holds none.
std::string learned(const std::string &state) {
    if (!is_state_blob(state)) {
        return "no state (" + std::to_string(state.size()) + " bytes)";
    }
    char text[160];
    std::snprintf(text, sizeof(text), "bias %.1f %.1f %.1f, thresholds %d %d %d",
                  static_cast<double>(blob_float(state, FUSION_STATE_OFFSET_BIAS)),
                  static_cast<double>(blob_float(state, FUSION_STATE_OFFSET_BIAS + 4)),
                  static_cast<double>(blob_float(state, FUSION_STATE_OFFSET_BIAS + 8)),
                  static_cast<int32_t>(blob_word(state, FUSION_STATE_OFFSET_THRESHOLDS)),
                  static_cast<int32_t>(blob_word(state, FUSION_STATE_OFFSET_THRESHOLDS + 4)),
                  static_cast<int32_t>(blob_word(state, FUSION_STATE_OFFSET_THRESHOLDS + 8)));
    return text;
}

std::vector<MotionSample> still_motion(int cycles) {
    MotionConfig config;
    config.kind = "still";
    config.cycles = cycles;
    return motion_generate(config);
}

class LostDevice : public RigFixture {
  protected:
    // A fresh rig with the true offsets, the given nodes, stream and, if given,
    // a state file.
    RigRun Run(const std::string &stream, const std::string &conf,
               const std::string *state = nullptr, const std::string &nodes = "sensors",
               int node_files = 1) {
        NewDir(node_files);
        Write(RIG_CONF_FILE, "nodes " + nodes + "\n" + conf);
        WriteCalibration(kTrueCalibration);
        if (state != nullptr) {
            Write(kStateFile, *state);
        }
        Write(RIG_STREAM_FILE, stream);
        return RunDaemon();
    }

    // RMS attitude error of a start on a still device from a state file.
    double RestartRmsDeg(const std::string &state) {
        const std::vector<MotionSample> still = still_motion(kRestartCycles);
        const RigRun run = Run(stream_text(still), "", &state);
        EXPECT_EQ(run.reports.size(), still.size()) << run.log;
        return rms_error_deg(run.reports, still, kSettleCycles, still.size());
    }
};

// The hand-held tour with the device unplugged at cycle 5000: what was reported
// before is what the device-kept run reported, nothing is reported after, and
// the state file holds no bias or thresholds learned from anything but the
// device; a restart from it is as accurate as one after the device-kept run.
TEST_F(LostDevice, TourSavesNothingLearnedWithoutTheDevice) {
    const std::string stream =
        stream_text(tour_samples(kTourCycles, kCycleMs, kHandWobbleDegS, kTourSeed));
    const RigRun kept = Run(stream, "");
    ASSERT_EQ(kept.exit_status, 0) << kept.log;
    const std::string kept_state = Read(kStateFile);
    ASSERT_TRUE(is_state_blob(kept_state));

    const RigRun lost = Run(stream, "unplug_at " + std::to_string(kUnplugCycle) + "\n");
    ASSERT_EQ(lost.exit_status, 0) << lost.log;
    const std::string lost_state = Read(kStateFile);
    std::printf("hand-held tour, %d cycles: device kept saves %s; unplugged at %d: %s\n",
                kTourCycles, learned(kept_state).c_str(), kUnplugCycle,
                learned(lost_state).c_str());
    EXPECT_EQ(lost.logged, kLogLost);
    const std::vector<RigReport> before(kept.reports.begin(),
                                        kept.reports.begin() + (kUnplugCycle - 1));
    EXPECT_TRUE(lost.reports == before) << lost.reports.size() << " reports";
    // No save at all, or one whose bias and thresholds are the device-kept run's.
    if (!lost_state.empty()) {
        ASSERT_TRUE(is_state_blob(lost_state));
        EXPECT_EQ(lost_state.substr(FUSION_STATE_OFFSET_BIAS, 12),
                  kept_state.substr(FUSION_STATE_OFFSET_BIAS, 12));
        EXPECT_EQ(lost_state.substr(FUSION_STATE_OFFSET_THRESHOLDS, 12),
                  kept_state.substr(FUSION_STATE_OFFSET_THRESHOLDS, 12));
    }

    const double after_kept = RestartRmsDeg(kept_state);
    const double after_lost = RestartRmsDeg(lost_state);
    std::printf(
        "restart on a still device: RMS attitude error %.3f deg after the device-kept tour, "
        "%.3f deg after the unplugged one\n",
        after_kept, after_lost);
    EXPECT_LT(after_lost, after_kept + kRestartToleranceDeg);
}

// The device is back 10 s after it went away, the tour having gone on: the
// attitude reported from its first sample on is the device's, not the one of
// before the gap turned by the gyroscope over the whole gap.
TEST_F(LostDevice, AttitudeRightAfterTheDeviceIsBack) {
    const std::vector<MotionSample> motion =
        tour_samples(kTourCycles, kCycleMs, kHandWobbleDegS, kTourSeed);
    const RigRun run =
        Run(stream_text(motion), "unplug_at " + std::to_string(kUnplugCycle) + "\nreplug_at " +
                                     std::to_string(kReplugCycle) + "\n");
    ASSERT_EQ(run.exit_status, 0) << run.log;
    EXPECT_EQ(run.logged, std::string(kLogLost) + kLogFound);
    // Lost in cycle 4999 (0-based); the scan of cycle 5999 finds the device back.
    const size_t before = kUnplugCycle - 1;
    const size_t back = kReplugCycle - 1;
    ASSERT_EQ(run.reports.size(), before + motion.size() - back);
    const std::vector<RigReport> after(run.reports.begin() + before, run.reports.end());
    const std::vector<MotionSample> truth(motion.begin() + back, motion.end());
    const double first_second = rms_error_deg(after, truth, 0, kFirstSecondCycles);
    const double rest = rms_error_deg(after, truth, kFirstSecondCycles, truth.size());
    std::printf(
        "device back after %d cycles in a hand-held tour: RMS attitude error %.3f deg in the "
        "first second, %.3f deg after it\n",
        kReplugCycle - kUnplugCycle, first_second, rest);
    EXPECT_LT(first_second, kFirstSecondRmsBoundDeg);
    EXPECT_LT(rest, kHandTourRmsBoundDeg);
}

// 20,002 cycles without a device named "sensors" (another one is there) report
// nothing and save nothing, so a later start with the device is a first start:
// the same reports, and the same state saved after its own 20,002 cycles, as a
// start on an empty state file. (A saved rest threshold of 0 would keep every
// later run from ever finding rest, and so from learning its gyroscope bias.)
TEST_F(LostDevice, StartWithoutTheDeviceLeavesAFirstStart) {
    const std::string empty;
    const RigRun without =
        Run(repeated_stream(kFirstDevice, kFusionStateSavePeriod), "", &empty, "other");
    ASSERT_EQ(without.exit_status, 0) << without.log;
    EXPECT_EQ(without.logged, kLogMissingDevice);
    EXPECT_EQ(without.reports.size(), 0u);
    EXPECT_EQ(without.stats.at("cycle_allocs"), 0);
    const std::string left = Read(kStateFile);
    EXPECT_EQ(left, empty);

    const std::string still = stream_text(still_motion(kFusionStateSavePeriod));
    const RigRun first = Run(still, "", &empty);
    const std::string first_saved = Read(kStateFile);
    const RigRun later = Run(still, "", &left);
    const std::string later_saved = Read(kStateFile);
    ASSERT_EQ(later.reports.size(), static_cast<size_t>(kFusionStateSavePeriod)) << later.log;
    std::printf(
        "%d cycles without the device save %s; a start after them with the device lying "
        "still saves %s (a first start: %s)\n",
        kFusionStateSavePeriod, learned(left).c_str(), learned(later_saved).c_str(),
        learned(first_saved).c_str());
    EXPECT_TRUE(later.reports == first.reports);
    EXPECT_EQ(later_saved, first_saved);
}

// The device goes away and a new one named "sensors" appears (behind a decoy
// whose name differs in case, or alone), or appears only after start: it is
// found by the scan once every 100 cycles, and the reports carry its values.
TEST_F(LostDevice, DeviceFoundAgain) {
    struct Case {
        const char *what;
        const char *nodes;
        int node_files;
        int unplug_at;  // 1-based cycles, as the rig takes them
        int replug_at;
        const char *logged;
        int reported_before;  // reports of the first device
        int first_found;      // 0-based cycle of the first report of the second device
    };
    const std::string missing_then_found = std::string(kLogMissingDevice) + kLogFound;
    const std::string lost_then_found = std::string(kLogLost) + kLogFound;
    // Lost in cycle 49 (0-based); the scans then come in cycles 149, 249, ...
    const Case cases[] = {
        {"back before the first scan", "sensors", 1, 50, 51, lost_then_found.c_str(), 49, 149},
        {"back behind a decoy", "Sensors sensors", 2, 50, 149, lost_then_found.c_str(), 49, 149},
        {"back just after a scan", "sensors", 1, 50, 151, lost_then_found.c_str(), 49, 249},
        // No device at start-up (cycle 0): the first scan is in cycle 99.
        {"plugged in after start", "sensors", 1, 1, 30, missing_then_found.c_str(), 0, 99},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::string stream = repeated_stream(kFirstDevice, c.unplug_at - 1) +
                             repeated_stream(kNeverAnswered, c.replug_at - c.unplug_at);
        stream += repeated_stream(kSecondDevice, kShortRunCycles - (c.replug_at - 1));
        const RigRun run = Run(stream,
                               "unplug_at " + std::to_string(c.unplug_at) + "\nreplug_at " +
                                   std::to_string(c.replug_at) + "\n",
                               nullptr, c.nodes, c.node_files);
        ASSERT_EQ(run.exit_status, 0) << run.log;
        EXPECT_EQ(run.logged, c.logged);
        ASSERT_EQ(run.reports.size(),
                  static_cast<size_t>(c.reported_before + kShortRunCycles - c.first_found));
        for (size_t k = 0; k < run.reports.size(); ++k) {
            const bool first_device = k < static_cast<size_t>(c.reported_before);
            ASSERT_EQ(run.reports[k][0], first_device ? kFirstFieldX : kSecondFieldX)
                << "report " << k;
        }
        // The dead descriptor is closed; every node a scan opened and did not keep is too.
        int opened = 0;
        int closed = 0;
        for (const std::string &line : run.oplog) {
            opened += line.rfind("open-node", 0) == 0 && line.find("= -") == std::string::npos;
            closed += line.rfind("close-node", 0) == 0;
        }
        EXPECT_EQ(closed, opened - 1);
        EXPECT_EQ(run.stats.at("cycle_allocs"), 0);
    }
}

}  // namespace

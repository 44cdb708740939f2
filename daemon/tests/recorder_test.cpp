// The shipping sensor_recorder in the device rig: what the device played is
// what was recorded, with the daemon's time stamps.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "daemon_test_support.h"

namespace {

constexpr int64_t kStartNs = 5000700000;  // 5000.7 ms: stamps are whole milliseconds
constexpr int32_t kStartMs = 5000;
constexpr int32_t kPeriodMs = 10;
constexpr int kPlayedCycles = 300;
constexpr int kExitNoDevice = 3;
constexpr int kExitOutput = 4;
constexpr int kReplayCycles = 3000;
constexpr double kReplayWobbleDegS = 5.0;

struct Played {
    std::array<int32_t, 9> values;
    std::array<bool, 9> fails;
};

// A device that plays every axis differently each cycle, with values beyond
// int16 and now and then an axis whose query fails.
std::vector<Played> played_cycles(int cycles) {
    std::vector<Played> out;
    uint32_t seed = 12345;
    for (int k = 0; k < cycles; ++k) {
        Played p;
        for (int a = 0; a < 9; ++a) {
            seed = seed * 1103515245u + 12345u;
            const int32_t v = static_cast<int32_t>((seed >> 8) % 90001u) - 45000;  // +-45000
            p.values[a] = v;
            p.fails[a] = (k * 9 + a) % 23 == 5;
        }
        out.push_back(p);
    }
    return out;
}

std::string played_stream(const std::vector<Played> &cycles) {
    std::string text = "# a device playing every axis\n";
    for (const Played &p : cycles) {
        for (int a = 0; a < 9; ++a) {
            text += (a == 0 ? "" : " ") +
                    (p.fails[a] ? std::string(RIG_AXIS_FAILS) : std::to_string(p.values[a]));
        }
        text += "\n";
    }
    return text;
}

// What fusiond reads of the first `count` cycles: the low 16 bits of each value,
// a failed axis keeping the previous one (0 before the first read).
std::string expected_recording(const std::vector<Played> &cycles, int count) {
    std::array<int32_t, 9> held{};
    std::string text;
    for (int k = 0; k < count; ++k) {
        text += "@" + std::to_string(kStartMs + kPeriodMs * k);
        for (int a = 0; a < 9; ++a) {
            if (!cycles[k].fails[a]) {
                const int32_t low = cycles[k].values[a] & 0xFFFF;
                held[a] = low >= 0x8000 ? low - 0x10000 : low;
            }
            text += " " + std::to_string(held[a]);
        }
        text += "\n";
    }
    return text;
}

class Recorder : public RigFixture {
  protected:
    void Prepare(const std::string &conf, int node_count = 1) {
        NewDir(node_count);
        played_ = played_cycles(kPlayedCycles);
        Write(RIG_CONF_FILE, conf + "start_ns " + std::to_string(kStartNs) + "\n");
        Write(RIG_STREAM_FILE, played_stream(played_));
    }
    RigRun Record(const std::vector<std::string> &args) { return RunRecorder(args); }
    std::vector<Played> played_;
};

TEST_F(Recorder, RecordsForTheGivenDuration) {
    Prepare("nodes other sensors\n", 2);
    const RigRun run = Record({"--duration", "1.5", Path("recording")});
    EXPECT_EQ(run.exit_status, 0) << run.log;
    EXPECT_EQ(Read("recording"), expected_recording(played_, 150));
    EXPECT_NE(run.log.find("150 samples written"), std::string::npos) << run.log;
}

TEST_F(Recorder, EveryLineIsOnDiskWhenTheProcessEndsUnannounced) {
    // The rig ends the process with _exit at the sleep after the last line,
    // as a kill would: nothing may be waiting in a buffer.
    Prepare("nodes sensors\n");
    const RigRun run = Record({Path("recording")});
    EXPECT_EQ(run.exit_status, 0) << run.log;
    EXPECT_EQ(Read("recording"), expected_recording(played_, kPlayedCycles));
}

TEST_F(Recorder, WritesToStandardOutput) {
    Prepare("nodes sensors\n");
    const RigRun run = Record({"--duration", "0.2", "-"});
    EXPECT_EQ(run.exit_status, 0) << run.log;
    EXPECT_EQ(run.out, expected_recording(played_, 20));
}

TEST_F(Recorder, StopsCleanlyOnSignals) {
    for (const char *name : {"SIGTERM", "SIGINT"}) {
        SCOPED_TRACE(name);
        Prepare("nodes sensors\nsignal_at 7 " + std::string(name) + "\n");
        const RigRun run = Record({Path("recording")});
        EXPECT_EQ(run.exit_status, 0) << run.log;
        EXPECT_EQ(run.signal, 0);
        // The signal comes in the sleep after the seventh sample.
        EXPECT_EQ(Read("recording"), expected_recording(played_, 7));
        EXPECT_NE(run.log.find("7 samples written"), std::string::npos) << run.log;
    }
}

// A device's motion recorded on the device and replayed with the recording's
// own stamps gives fusiond exactly the run it would have had on the device.
TEST_F(Recorder, ReplayOfARecordingIsTheRunOnTheDevice) {
    std::string played = stream_text(tour_samples(kReplayCycles, kPeriodMs, kReplayWobbleDegS));
    // A failing axis now and then: both runs keep the previous value.
    const size_t line = played.find('\n', played.size() / 2) + 1;
    played.replace(line, played.find(' ', line) - line, RIG_AXIS_FAILS);
    const std::string start = "start_ns " + std::to_string(kStartNs) + "\n";

    NewDir();
    Write(RIG_CONF_FILE, "nodes sensors\n" + start);
    Write(RIG_STREAM_FILE, played);
    const RigRun on_device = RunDaemon();
    ASSERT_EQ(on_device.exit_status, 0) << on_device.log;

    NewDir();
    Write(RIG_CONF_FILE, "nodes sensors\n" + start);
    Write(RIG_STREAM_FILE, played);
    const RigRun recorded = Record({Path("recording")});
    ASSERT_EQ(recorded.exit_status, 0) << recorded.log;
    const std::string recording = Read("recording");

    NewDir();
    Write(RIG_CONF_FILE, "nodes sensors\n");
    Write(RIG_STREAM_FILE, recording);
    const RigRun replayed = RunDaemon();
    ASSERT_EQ(replayed.exit_status, 0) << replayed.log;
    ASSERT_EQ(replayed.reports.size(), static_cast<size_t>(kReplayCycles));
    EXPECT_TRUE(replayed.reports == on_device.reports);
}

TEST_F(Recorder, RefusesWithoutSensorsDevice) {
    Prepare("nodes other !noname\n", 2);
    const RigRun run = Record({Path("recording")});
    EXPECT_EQ(run.exit_status, kExitNoDevice);
    EXPECT_NE(run.log.find("no input device named \"sensors\""), std::string::npos) << run.log;
    EXPECT_FALSE(rig_exists(Path("recording")));
}

TEST_F(Recorder, ReportsAnOutputItCannotWrite) {
    struct Case {
        const char *what;
        std::string path;
        const char *message;
    };
    Prepare("nodes sensors\n");
    const Case cases[] = {
        {"directory missing", Path("missing/recording"), "cannot create"},
        {"device full", "/dev/full", "cannot write /dev/full after 0 samples"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const RigRun run = Record({"--duration", "1", c.path});
        EXPECT_EQ(run.exit_status, kExitOutput);
        EXPECT_NE(run.log.find(c.message), std::string::npos) << run.log;
    }
}

TEST_F(Recorder, RefusesBadUsage) {
    Prepare("nodes sensors\n");
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"--duration", "0", Path("recording")},
        {"--duration", "2s", Path("recording")},
        {"--verbose", Path("recording")},
        {Path("a"), Path("b")},
    };
    for (const std::vector<std::string> &args : cases) {
        const RigRun run = Record(args);
        EXPECT_EQ(run.exit_status, 2) << (args.empty() ? "" : args[0]);
        EXPECT_NE(run.log.find("usage: sensor_recorder"), std::string::npos);
    }
    EXPECT_FALSE(rig_exists(Path("recording")));
}

}  // namespace

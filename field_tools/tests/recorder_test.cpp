// The shipping sensor_recorder in the device rig: what the device played is
// what was recorded, with the daemon's time stamps.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <string>
#include <thread>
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
constexpr int kExitDeviceGone = 5;
constexpr size_t kLongestLine = 76;  // "@" and an int32, nine int16 with blanks, "\n"
constexpr int kFifoBytes = 4096;     // the pipe size set for a blocked write: one page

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
// a failed axis keeping the previous one (0 before the first read); stamped
// on the 10 ms grid from kStartMs unless `stamps` gives them.
std::string expected_recording(const std::vector<Played> &cycles, int count,
                               const std::vector<int32_t> &stamps = {}) {
    std::array<int32_t, 9> held{};
    std::string text;
    for (int k = 0; k < count; ++k) {
        text += "@" + std::to_string(stamps.empty() ? kStartMs + kPeriodMs * k
                                                    : stamps[static_cast<size_t>(k)]);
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
    RigRun Record(const std::vector<std::string> &args,
                  const std::function<void(int pid)> &while_running = nullptr) {
        return RunRecorder(args, while_running);
    }
    std::vector<Played> played_;
};

TEST_F(Recorder, RecordsForTheGivenDuration) {
    Prepare("nodes other sensors\n", 2);
    const RigRun run = Record({"--duration", "1.5", Path("recording")});
    EXPECT_EQ(run.exit_status, 0) << run.log;
    EXPECT_EQ(Read("recording"), expected_recording(played_, 150));
    EXPECT_NE(run.log.find("150 samples written"), std::string::npos) << run.log;
}

// Held up once past its next sample's moment, the recorder takes that sample
// late and goes on at the first slot of the 10 ms grid still ahead: never two
// samples in one slot, and the slots passed by are counted.
TEST_F(Recorder, KeepsItsGridAfterAStall) {
    constexpr int kSamples = 12;
    struct Case {
        int64_t stall_ns;                  // the sleep before sample 5 returns this late
        std::vector<int32_t> late_stamps;  // samples 5 and 6
        int missed;
    };
    const Case cases[] = {
        {5000000, {5055, 5060}, 0},
        {9900000, {5059, 5060}, 0},  // 1 ms apart, yet each in its own slot
        {10000000, {5060, 5070}, 1},
        {25000000, {5075, 5080}, 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.stall_ns);
        Prepare("nodes sensors\nstall_at 5 " + std::to_string(c.stall_ns) + "\n");
        const RigRun run = Record({"--duration", "0.12", Path("recording")});
        EXPECT_EQ(run.exit_status, 0) << run.log;
        std::vector<int32_t> stamps;
        for (int k = 0; k < 5; ++k) {
            stamps.push_back(kStartMs + kPeriodMs * k);
        }
        stamps.insert(stamps.end(), c.late_stamps.begin(), c.late_stamps.end());
        while (stamps.size() < static_cast<size_t>(kSamples)) {
            stamps.push_back(stamps.back() + kPeriodMs);
        }
        EXPECT_EQ(Read("recording"), expected_recording(played_, kSamples, stamps));
        EXPECT_NE(
            run.log.find(std::to_string(kSamples) + " samples written to " + Path("recording") +
                         "; " + std::to_string(c.missed) + " slots of 10 ms missed"),
            std::string::npos)
            << run.log;
    }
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

// A stop request while a write waits on a FIFO nobody reads ends the recording
// at once; every line that went out is whole.
TEST_F(Recorder, StopsOnSignalsWhileAWriteIsBlocked) {
    bound_seconds_ = kBlockingBoundSeconds;
    for (const int signal : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(signal);
        Prepare("nodes sensors\n");
        MakeFifo("recording");
        const int reader = ::open(Path("recording").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        ASSERT_GE(reader, 0);
        ASSERT_GE(::fcntl(reader, F_SETPIPE_SZ, kFifoBytes), kFifoBytes);
        const int capacity = ::fcntl(reader, F_GETPIPE_SZ);
        bool full = false;
        const RigRun run = Record({"--force", Path("recording")}, [&](int pid) {
            // Once the FIFO cannot take another line the recorder waits in its
            // write (the stream holds far more than the FIFO does).
            int queued = 0;
            for (int waited_ms = 0; !full && waited_ms < 1000 * kBlockingBoundSeconds;
                 ++waited_ms) {
                full = ::ioctl(reader, FIONREAD, &queued) == 0 &&
                       queued + static_cast<int>(kLongestLine) > capacity;
                if (!full) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                }
            }
            ::kill(pid, signal);
        });
        std::string recording;
        char chunk[4096];
        ssize_t n;
        while ((n = ::read(reader, chunk, sizeof(chunk))) > 0) {
            recording.append(chunk, static_cast<size_t>(n));
        }
        ::close(reader);
        EXPECT_TRUE(full);
        EXPECT_FALSE(run.timed_out);
        EXPECT_EQ(run.signal, 0);
        EXPECT_EQ(run.exit_status, 0) << run.log;
        const int lines = static_cast<int>(std::count(recording.begin(), recording.end(), '\n'));
        EXPECT_GT(lines, 0);
        EXPECT_LT(lines, kPlayedCycles);
        EXPECT_EQ(recording, expected_recording(played_, lines));
        EXPECT_NE(run.log.find(std::to_string(lines) + " samples written"), std::string::npos)
            << run.log;
    }
}

// The device goes away: the samples taken before are all in the file, none
// after, and the exit status says so.
TEST_F(Recorder, StopsWhenTheDeviceGoesAway) {
    Prepare("nodes sensors\nunplug_at 101\n");
    const RigRun run = Record({Path("recording")});
    EXPECT_EQ(run.exit_status, kExitDeviceGone) << run.log;
    EXPECT_EQ(Read("recording"), expected_recording(played_, 100));
    EXPECT_NE(run.log.find("went away (ENODEV) after 100 samples; all 100 written"),
              std::string::npos)
        << run.log;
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

// A failing write ends the recording with status 4 and the samples written
// until then, the last one whole: a torn line would make the replay refuse
// the whole file.
TEST_F(Recorder, ReportsAnOutputItCannotWrite) {
    struct Case {
        const char *what;
        std::string conf;
        std::vector<std::string> args;
        std::string message;
        int whole_samples;  // what "data/sensor/recording" holds afterwards; -1: no such file
    };
    const std::string recording = "/data/sensor/recording";
    const size_t ten_lines = expected_recording(played_cycles(10), 10).size();
    const Case cases[] = {
        {"directory missing",
         "",
         {"--duration", "1", Path("missing/recording")},
         "cannot create",
         -1},
        {"device full",
         "",
         {"--duration", "1", "--force", "/dev/full"},
         "cannot write /dev/full after 0 samples: No space left on device",
         -1},
        {"disk full within a line",
         "data_space " + std::to_string(ten_lines + 5) + "\n",
         {"--duration", "1", recording},
         "cannot write " + recording + " after 10 samples: No space left on device",
         10},
        {"disk full at the end of a line",
         "data_space " + std::to_string(ten_lines) + "\n",
         {"--duration", "1", recording},
         "cannot write " + recording + " after 10 samples: No space left on device",
         10},
        {"a write fails",
         "fail write 4 EIO\n",
         {"--duration", "1", recording},
         "cannot write " + recording + " after 3 samples: Input/output error",
         3},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Prepare("nodes sensors\n" + c.conf);
        MakeDataDir();
        const RigRun run = Record(c.args);
        EXPECT_EQ(run.exit_status, kExitOutput);
        EXPECT_NE(run.log.find(c.message), std::string::npos) << run.log;
        if (c.whole_samples >= 0) {
            EXPECT_EQ(Read("data/sensor/recording"), expected_recording(played_, c.whole_samples));
        }
    }
}

// An existing OUTPUT is refused unless --force replaces it, and a link at
// OUTPUT is never followed: what it points to stays as it was.
TEST_F(Recorder, RefusesAnExistingOutputUnlessForced) {
    struct Case {
        const char *what;
        const char *plant;  // "file", "link" (to "target"), "dangling" (to "nothing")
        bool force;
        int exit_status;
        const char *message;
    };
    const char *exists = "exists (--force replaces it)";
    const char *link = "is a symbolic link, which is never followed";
    const Case cases[] = {
        {"file", "file", false, kExitOutput, exists},
        {"file, forced", "file", true, 0, "20 samples written"},
        {"link to a file", "link", false, kExitOutput, exists},
        {"link to a file, forced", "link", true, kExitOutput, link},
        {"dangling link", "dangling", false, kExitOutput, exists},
        {"dangling link, forced", "dangling", true, kExitOutput, link},
    };
    const std::string before = "an earlier recording\n";
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Prepare("nodes sensors\n");
        const std::string plant = c.plant;
        Write("target", before);
        if (plant == "file") {
            Write("recording", before);
        } else {
            MakeLink("recording", plant == "link" ? "target" : "nothing");
        }
        std::vector<std::string> args = {"--duration", "0.2", Path("recording")};
        if (c.force) {
            args.insert(args.begin(), "--force");
        }
        const RigRun run = Record(args);
        EXPECT_EQ(run.exit_status, c.exit_status) << run.log;
        EXPECT_NE(run.log.find(c.message), std::string::npos) << run.log;
        EXPECT_EQ(Read("target"), before);
        EXPECT_FALSE(rig_exists(Path("nothing")));
        if (plant == "file") {
            EXPECT_EQ(Read("recording"), c.force ? expected_recording(played_, 20) : before);
        } else {
            EXPECT_EQ(Kind("recording"), "link");
        }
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
        {"--force", "--force", Path("recording")},
    };
    for (const std::vector<std::string> &args : cases) {
        const RigRun run = Record(args);
        EXPECT_EQ(run.exit_status, 2) << (args.empty() ? "" : args[0]);
        EXPECT_NE(run.log.find("usage: sensor_recorder [--duration SECONDS] [--force] OUTPUT"),
                  std::string::npos);
        EXPECT_NE(run.log.find("5 the device went away"), std::string::npos);
    }
    EXPECT_FALSE(rig_exists(Path("recording")));
}

}  // namespace

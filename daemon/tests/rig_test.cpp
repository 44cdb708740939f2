// The shipping fusiond binary, run in the device rig.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

#include "daemon_test_support.h"

namespace {

constexpr int kShortRunCycles = 5;

// Device flat and still: accelerometer 1 g on z (1024 counts), a fixed field.
std::array<int32_t, 9> still_axes(int32_t mx, int32_t my, int32_t mz) {
    return {0, 0, 1024, mx, my, mz, 1, -2, 3};
}

using DaemonRig = RigFixture;

TEST_F(DaemonRig, FirstStartOnEmptyDataDirectory) {
    NewDir();
    Write(RIG_CONF_FILE, "nodes sensors\n");
    Write(RIG_STREAM_FILE, repeated_stream(still_axes(300, 400, 500), kShortRunCycles));
    const RigRun run = RunDaemon();
    EXPECT_EQ(run.exit_status, 0) << run.log;
    EXPECT_EQ(run.logged, "");
    EXPECT_EQ(run.reports.size(), static_cast<size_t>(kShortRunCycles));
    EXPECT_EQ(Read(kCalibrationFile), kDefaultCalibration);
    ASSERT_TRUE(rig_exists(Path(kStateFile)));
    EXPECT_EQ(Read(kStateFile), "");
    // Defaults in use: (300 - 100) / 10 uT etc.
    ASSERT_FALSE(run.reports.empty());
    EXPECT_EQ(run.reports[0][0], 20000);
    EXPECT_EQ(run.reports[0][1], 17000);
    EXPECT_EQ(run.reports[0][2], -95000);
    // The accuracy class after a start, and the word the daemon never assigns.
    EXPECT_EQ(run.reports.back()[15], 0);
    EXPECT_EQ(run.reports.back()[16], 0);
    // Every new name is made durable: the directory in "/data" after the mkdir,
    // each file in "/data/sensor" after its creation or rename.
    std::vector<std::string> durability;
    for (const std::string &line : run.oplog) {
        if (line.rfind("mkdir", 0) == 0 || line.rfind("fsync", 0) == 0 ||
            line.rfind("rename", 0) == 0) {
            durability.push_back(line);
        }
    }
    const std::vector<std::string> want = {
        "mkdir sensor = 0",          "fsync data = 0",
        "fsync sensor = 0",  // the empty sensors.dat
        "fsync sensors.dat.tmp = 0", "rename sensors.dat.tmp sensors.dat = 0",
        "fsync sensor = 0",
        "fsync sensor = 0",  // the empty sensors_fusion.dat
    };
    EXPECT_EQ(durability, want);
}

TEST_F(DaemonRig, CalibrationFileReading) {
    struct Case {
        const char *what;
        const char *file;
        std::array<int32_t, 3> mag;
        std::array<int32_t, 3> words;  // field words 0..2 of every report
        const char *file_after;
        const char *conf = "";
    };
    const Case cases[] = {
        {"four lines", "10\n20\n30\n5\n", {500, 600, 700}, {49000, 58000, 67000}, nullptr},
        {"one line", "10 20 30 5", {500, 600, 700}, {49000, 58000, 67000}, nullptr},
        {"minus signs", "-40\n20\n-30\n4\n", {500, 600, 700}, {54000, 58000, 73000}, nullptr},
        {"three numbers",
         "10\n20\n30\n",
         {500, 600, 700},
         {40000, 37000, -75000},
         kDefaultCalibration},
        {"not a number",
         "ten\n20\n30\n4\n",
         {500, 600, 700},
         {40000, 37000, -75000},
         kDefaultCalibration},
        // 70000 keeps its low 16 bits, 4464; the file is not rewritten.
        {"beyond 16 bits", "70000\n0\n0\n3\n", {4474, 600, 700}, {1000, 60000, 70000}, nullptr},
        {"empty", "", {500, 600, 700}, {40000, 37000, -75000}, kDefaultCalibration},
        // Beyond int32 is unparsable, like garbage (glibc's fscanf gave -1 and 100).
        {"beyond 32 bits",
         "99999999999999999999\n4294967396\n0\n3\n",
         {500, 600, 700},
         {40000, 37000, -75000},
         kDefaultCalibration},
        // An existing file that cannot be read now may be good: the defaults are
        // used, the file is left for the next start.
        {"open fails once",
         "10\n20\n30\n5\n",
         {500, 600, 700},
         {40000, 37000, -75000},
         nullptr,
         "fail open 1 EIO\n"},
        {"read fails once",
         "10\n20\n30\n5\n",
         {500, 600, 700},
         {40000, 37000, -75000},
         nullptr,
         "fail read 1 EIO\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        NewDir();
        Write(RIG_CONF_FILE, std::string("nodes sensors\n") + c.conf);
        WriteCalibration(c.file);
        Write(RIG_STREAM_FILE,
              repeated_stream(still_axes(c.mag[0], c.mag[1], c.mag[2]), kShortRunCycles));
        const RigRun run = RunDaemon();
        EXPECT_EQ(run.exit_status, 0) << run.log;
        ASSERT_EQ(run.reports.size(), static_cast<size_t>(kShortRunCycles));
        for (const RigReport &report : run.reports) {
            EXPECT_EQ(report[0], c.words[0]);
            EXPECT_EQ(report[1], c.words[1]);
            EXPECT_EQ(report[2], c.words[2]);
        }
        EXPECT_EQ(Read(kCalibrationFile), c.file_after ? c.file_after : c.file);
    }
}

TEST_F(DaemonRig, ReportWords) {
    struct Case {
        const char *what;
        std::array<int32_t, 9> axes;
        int word;
        int32_t value;
    };
    const Case cases[] = {
        // Single-precision steps: 163 / 10 * 1000 is 16299.
        {"field difference 163", {0, 342, 940, 163, 100, 0, 0, 0, 0}, 0, 16299},
        {"field difference 100", {0, 342, 940, 163, 100, 0, 0, 0, 0}, 1, 10000},
        {"pitch -19", {0, 342, 940, 163, 100, 0, 0, 0, 0}, 4, -19000},
        // A zero field repeats the initial sample: the heading keeps yaw 0.
        {"azimuth 360", {0, 0, 1024, 0, 0, 0, 0, 0, 0}, 3, 360000},
        {"axis beyond 16 bits", {0, 0, 1024, 40006, 0, 0, 0, 0, 0}, 0, -2553000},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        NewDir();
        Write(RIG_CONF_FILE, "nodes sensors\n");
        WriteCalibration("0\n0\n0\n3\n");
        Write(RIG_STREAM_FILE, repeated_stream(c.axes, 3));
        const RigRun run = RunDaemon();
        ASSERT_EQ(run.reports.size(), 3u) << run.log;
        EXPECT_EQ(run.reports.back()[c.word], c.value);
    }
}

TEST_F(DaemonRig, InputNodeDiscovery) {
    struct Case {
        const char *what;
        const char *nodes;
        int node_files;
        bool found;
    };
    const Case cases[] = {
        {"another device before sensors", "other sensors", 2, true},
        {"name query fails before sensors", "!noname sensors", 2, true},
        {"node that cannot be opened before sensors", "!noopen sensors", 2, true},
        {"name differs in case", "Sensors other !noname !noopen", 4, false},
        {"longer name", "sensors2", 1, false},
        {"no nodes", "", 0, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        NewDir(c.node_files);
        Write(RIG_CONF_FILE, std::string("nodes ") + c.nodes + "\n");
        Write(RIG_STREAM_FILE, repeated_stream(still_axes(300, 400, 500), kShortRunCycles));
        const RigRun run = RunDaemon();
        EXPECT_EQ(run.exit_status, 0);
        EXPECT_EQ(run.logged, c.found ? "" : kLogMissingDevice);
        // Found: the stream reaches the reports; otherwise there is no sample to report.
        ASSERT_EQ(run.reports.size(), c.found ? static_cast<size_t>(kShortRunCycles) : 0u);
        if (c.found) {
            EXPECT_EQ(run.reports.back()[0], 20000);
        }

        // Every opened node but the one kept is closed right after its name query.
        std::vector<std::string> node_ops;
        for (const std::string &line : run.oplog) {
            if (line.rfind("open-node", 0) == 0 || line.rfind("close-node", 0) == 0) {
                node_ops.push_back(line);
            }
        }
        int opened = 0;
        int closed = 0;
        for (size_t i = 0; i < node_ops.size(); ++i) {
            const bool open_ok = node_ops[i].rfind("open-node", 0) == 0 &&
                                 node_ops[i].find("= -") == std::string::npos;
            if (!open_ok) {
                continue;
            }
            ++opened;
            const bool last = i + 1 == node_ops.size();
            if (!last && node_ops[i + 1].rfind("close-node", 0) == 0) {
                ++closed;
            }
        }
        EXPECT_EQ(closed, c.found ? opened - 1 : opened);
    }
}

TEST_F(DaemonRig, FailingAxisKeepsItsValue) {
    struct Case {
        const char *what;
        const char *second_line;
        std::array<int32_t, 3> words;  // field words of the second report
    };
    // First line: field (300, 400, 500) against the defaults (100, 230, 1450).
    const Case cases[] = {
        {"mag x fails", "0 0 1024 x 420 530 0 0 0", {20000, 19000, -92000}},
        {"mag y fails", "0 0 1024 310 x 530 0 0 0", {21000, 17000, -92000}},
        {"mag z fails", "0 0 1024 310 420 x 0 0 0", {21000, 19000, -95000}},
        {"every axis fails", "x x x x x x x x x", {20000, 17000, -95000}},
        {"accel and gyro fail", "x x x 310 420 530 x x x", {21000, 19000, -92000}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        NewDir();
        Write(RIG_CONF_FILE, "nodes sensors\n");
        Write(RIG_STREAM_FILE, std::string("0 0 1024 300 400 500 0 0 0\n") + c.second_line +
                                   "\n0 0 1024 320 440 560 0 0 0\n");
        const RigRun run = RunDaemon();
        ASSERT_EQ(run.reports.size(), 3u) << run.log;
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(run.reports[1][i], c.words[i]) << "word " << i;
        }
        // The axis is read again in the next cycle.
        EXPECT_EQ(run.reports[2][0], 22000);
        EXPECT_EQ(run.reports[2][2], -89000);
    }
}

TEST_F(DaemonRig, NoReportDeviceKeepsTheFiles) {
    NewDir();
    Write(RIG_CONF_FILE, "nodes sensors\nno_report_device\n");
    Write(RIG_STREAM_FILE, repeated_stream(still_axes(300, 400, 500), kShortRunCycles));
    const RigRun run = RunDaemon();
    EXPECT_EQ(run.exit_status, 0);
    EXPECT_EQ(run.logged, "");
    EXPECT_EQ(run.stats.at("cycles"), kShortRunCycles);
    EXPECT_EQ(run.stats.at("reports"), 0);
    EXPECT_EQ(Read(kCalibrationFile), kDefaultCalibration);
}

TEST_F(DaemonRig, NoDevicesAtAll) {
    NewDir(0);
    // Each cycle also spends 0.25 ms of simulated work.
    Write(RIG_CONF_FILE, "no_report_device\nwork_ns 250000\n");
    Write(RIG_STREAM_FILE, repeated_stream(still_axes(300, 400, 500), kShortRunCycles));
    const RigRun run = RunDaemon();
    EXPECT_EQ(run.exit_status, 0);
    EXPECT_EQ(run.logged, kLogMissingDevice);
    // Every cycle still sleeps its 10 ms.
    EXPECT_EQ(run.stats.at("cycles"), kShortRunCycles);
    EXPECT_EQ(run.stats.at("clock_ns"), kShortRunCycles * 10250000LL);
    EXPECT_EQ(Read(kCalibrationFile), kDefaultCalibration);
}

TEST_F(DaemonRig, UnwritableDataDirectory) {
    struct Case {
        const char *what;
        const char *faults;
        const char *log;  // the start-up save's one line
    };
    const Case cases[] = {
        {"directory cannot be created", "fail mkdir 0 EACCES\nfail openw 0 EACCES\n",
         kLogOpenError},
        {"files cannot be created", "fail openw 0 EACCES\n", kLogOpenError},
        {"storage full", "fail write 0 ENOSPC\n", kLogWriteError},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        NewDir();
        Write(RIG_CONF_FILE, std::string("nodes sensors\n") + c.faults);
        Write(RIG_STREAM_FILE, repeated_stream(still_axes(300, 400, 500), kShortRunCycles));
        const RigRun run = RunDaemon();
        EXPECT_EQ(run.exit_status, 0);
        ASSERT_EQ(run.reports.size(), static_cast<size_t>(kShortRunCycles));
        // The defaults are in use all the same.
        EXPECT_EQ(run.reports.back()[0], 20000);
        EXPECT_EQ(run.logged, c.log);
        std::string text;
        EXPECT_FALSE(rig_read_text(Path(kCalibrationFile), &text) && text == kDefaultCalibration);
        EXPECT_FALSE(rig_exists(Path("data/sensor/sensors.dat.tmp")));
    }
}

// A FIFO where a file is read makes the start-up fail to read it (the FIFO is
// left alone); one at the temporary file, or a link there, is replaced by the
// save. Nothing blocks, nothing is written through the link.
TEST_F(DaemonRig, PlantedDataFiles) {
    struct Case {
        const char *what;
        const char *fifo;               // under data/sensor, nullptr for none
        const char *link;               // under data/sensor, pointing to "victim"
        const char *calibration;        // nullptr: no file
        int32_t word0;                  // field word 0 with mag x 300
        const char *calibration_after;  // nullptr: the FIFO is still there
    };
    const Case cases[] = {
        {"FIFO as calibration file", "sensors.dat", nullptr, nullptr, 20000, nullptr},
        {"FIFO as fusion state file", "sensors_fusion.dat", nullptr, "50\n0\n0\n3\n", 25000,
         "50\n0\n0\n3\n"},
        {"FIFO as temporary file", "sensors.dat.tmp", nullptr, nullptr, 20000, kDefaultCalibration},
        {"link as temporary file", nullptr, "sensors.dat.tmp", nullptr, 20000, kDefaultCalibration},
    };
    const std::string victim = "the link's target stays as it is\n";
    bound_seconds_ = kBlockingBoundSeconds;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        NewDir();
        Write(RIG_CONF_FILE, "nodes sensors\n");
        MakeDataDir();
        Write("data/sensor/victim", victim);
        if (c.calibration != nullptr) {
            Write(kCalibrationFile, c.calibration);
        }
        if (c.fifo != nullptr) {
            MakeFifo(std::string("data/sensor/") + c.fifo);
        }
        if (c.link != nullptr) {
            MakeLink(std::string("data/sensor/") + c.link, "victim");
        }
        Write(RIG_STREAM_FILE, repeated_stream(still_axes(300, 400, 500), kShortRunCycles));
        const RigRun run = RunDaemon();
        EXPECT_FALSE(run.timed_out);
        EXPECT_EQ(run.exit_status, 0);
        EXPECT_EQ(run.logged, "");
        EXPECT_EQ(run.reports.size(), static_cast<size_t>(kShortRunCycles));
        if (!run.reports.empty()) {
            EXPECT_EQ(run.reports.back()[0], c.word0);
        }
        if (c.calibration_after != nullptr) {
            // Read only a regular file: a FIFO would block the test.
            EXPECT_EQ(Kind(kCalibrationFile), "file");
            if (Kind(kCalibrationFile) == "file") {
                EXPECT_EQ(Read(kCalibrationFile), c.calibration_after);
            }
        } else {
            EXPECT_EQ(Kind(kCalibrationFile), "fifo");
        }
        EXPECT_EQ(Kind("data/sensor/sensors.dat.tmp"), "none");
        EXPECT_EQ(Read("data/sensor/victim"), victim);
    }
}

// SIGKILL before each data-file operation of the start-up, which rewrites an
// unreadable calibration file: the file always holds the old or the new content.
TEST_F(DaemonRig, KilledDuringStartupSave) {
    const std::string old_content = "5\n6\n7\n";
    NewDir();
    Write(RIG_CONF_FILE, "nodes sensors\n");
    WriteCalibration(old_content);
    Write(RIG_STREAM_FILE, repeated_stream(still_axes(300, 400, 500), 2));
    const RigRun full = RunDaemon();
    ASSERT_EQ(full.exit_status, 0);
    const int64_t ops = full.stats.at("data_ops");
    ASSERT_GT(ops, 5);

    for (int64_t kill_at = 1; kill_at <= ops; ++kill_at) {
        SCOPED_TRACE(kill_at);
        NewDir();
        Write(RIG_CONF_FILE, "nodes sensors\nkill_at " + std::to_string(kill_at) + "\n");
        WriteCalibration(old_content);
        Write(RIG_STREAM_FILE, repeated_stream(still_axes(300, 400, 500), 2));
        const RigRun run = RunDaemon();
        EXPECT_EQ(run.signal, SIGKILL);
        const std::string now = Read(kCalibrationFile);
        EXPECT_TRUE(now == old_content || now == kDefaultCalibration) << now;
    }
}

TEST_F(DaemonRig, NoHeapAllocationInCycles) {
    constexpr int kCycles = 2000;
    NewDir();
    Write(RIG_CONF_FILE, "nodes sensors\n");
    std::string stream;
    for (int i = 0; i < kCycles; ++i) {
        // A field that changes every cycle keeps the compass calibration busy.
        stream += rig_stream_line({i % 7, -(i % 5), 1024, 300 + (i * 37) % 400,
                                   200 - (i * 53) % 300, 1000 + (i * 29) % 500, i % 3, 0, 0});
    }
    Write(RIG_STREAM_FILE, stream);
    const RigRun run = RunDaemon();
    ASSERT_EQ(run.exit_status, 0) << run.log;
    EXPECT_EQ(run.stats.at("cycles"), kCycles);
    EXPECT_EQ(run.stats.at("cycle_allocs"), 0);
    RecordProperty("startup_allocs", std::to_string(run.stats.at("startup_allocs")));
    RecordProperty("save_cycle_allocs", std::to_string(run.stats.at("save_cycle_allocs")));
}

// ---- with a generated motion: the compass finds the hard-iron offsets ----------------------

constexpr int kTourCycles = 6000;  // the compass finds offsets three times
// A fourth time, at cycle 6988, with a lower accuracy than the third.
constexpr int kLongTourCycles = 7500;
constexpr char kStartOffsets[] = "100\n230\n1450\n";
constexpr std::array<int32_t, 3> kStartOffsetValues = {100, 230, 1450};  // also the defaults

// The tour with the magnetometer far noisier than the motion's own noise:
// uniform in -kNoisyFieldCounts..kNoisyFieldCounts from a linear congruential
// generator started at seed. The compass then finds offsets with accuracies of
// a few units.
constexpr int32_t kNoisyFieldCounts = 80;
std::vector<MotionSample> noisy_tour_samples(uint32_t seed) {
    uint32_t x = seed;
    std::vector<MotionSample> samples = tour_samples(kTourCycles);
    for (MotionSample &s : samples) {
        for (int axis = 3; axis < 6; ++axis) {
            x = x * 1103515245u + 12345u;
            s.axes[axis] +=
                static_cast<int32_t>((x >> 16) % (2 * kNoisyFieldCounts + 1)) - kNoisyFieldCounts;
        }
    }
    return samples;
}

// The offsets each report was computed with, from its field words: a word is
// (mag - offset) / 10 * 1000 in single precision, within one of 100 x the
// difference, so rounding word / 100 gives the difference back.
std::vector<std::array<int32_t, 3>> offsets_in_use(const std::vector<MotionSample> &samples,
                                                   const std::vector<RigReport> &reports) {
    std::vector<std::array<int32_t, 3>> offsets;
    for (size_t i = 0; i < reports.size() && i < samples.size(); ++i) {
        std::array<int32_t, 3> o = {0, 0, 0};
        for (int axis = 0; axis < 3; ++axis) {
            o[axis] = samples[i].axes[3 + axis] -
                      static_cast<int32_t>(std::lround(reports[i][axis] / 100.0));
        }
        offsets.push_back(o);
    }
    return offsets;
}

class DaemonTour : public RigFixture {
  protected:
    RigRun RunTour(const std::string &calibration, const std::string &extra_stream = "",
                   int cycles = kTourCycles) {
        NewDir();
        Write(RIG_CONF_FILE, "nodes sensors\n");
        WriteCalibration(calibration);
        Write(RIG_STREAM_FILE, stream_text(tour_samples(cycles)) + extra_stream);
        return RunDaemon();
    }
};

// Offsets found with an accuracy below the stored level are used but not written;
// an equal accuracy is enough to write them.
TEST_F(DaemonTour, CalibrationRuleAgainstStoredLevel) {
    const RigRun first = RunTour(std::string(kStartOffsets) + "0\n");
    ASSERT_EQ(first.exit_status, 0) << first.log;
    const std::vector<std::array<int32_t, 4>> found = calibration_writes(first);
    ASSERT_FALSE(found.empty()) << "the compass never found offsets";
    const int32_t level = found[0][3];  // accuracy of the first offsets found
    ASSERT_GT(level, 0);
    // Offsets near the hard-iron offset of the motion.
    EXPECT_NEAR(found.back()[0], -35, 10);
    EXPECT_NEAR(found.back()[1], 180, 10);
    EXPECT_NEAR(found.back()[2], 420, 10);

    const RigRun equal = RunTour(std::string(kStartOffsets) + std::to_string(level) + "\n");
    const std::vector<std::array<int32_t, 4>> equal_writes = calibration_writes(equal);
    ASSERT_FALSE(equal_writes.empty());
    EXPECT_EQ(equal_writes[0], found[0]);

    const RigRun above = RunTour(std::string(kStartOffsets) + std::to_string(level + 1) + "\n");
    for (const std::array<int32_t, 4> &write : calibration_writes(above)) {
        EXPECT_GT(write[3], level);
    }
    // The offsets are in use all the same: the reports match the run that wrote them.
    ASSERT_EQ(above.reports.size(), equal.reports.size());
    EXPECT_EQ(above.reports, equal.reports);
}

// Within a run the stored level only rises: on the longer tour the compass finds
// offsets a fourth time with a lower accuracy than the third, and those are used
// but not written. Whatever level the file starts with, the levels written never
// fall, and every change at or above the level reached is written.
TEST_F(DaemonTour, StoredLevelOnlyRises) {
    const std::vector<MotionSample> samples = tour_samples(kLongTourCycles);
    const RigRun base = RunTour(std::string(kStartOffsets) + "0\n", "", kLongTourCycles);
    ASSERT_EQ(base.exit_status, 0) << base.log;
    ASSERT_EQ(base.reports.size(), static_cast<size_t>(kLongTourCycles));
    const std::vector<std::array<int32_t, 3>> used = offsets_in_use(samples, base.reports);
    // The offset changes of the run, as the reports show them.
    std::vector<std::array<int32_t, 3>> changes;
    for (size_t i = 0; i < used.size(); ++i) {
        if (used[i] != (i == 0 ? kStartOffsetValues : used[i - 1])) {
            changes.push_back(used[i]);
        }
    }
    const std::vector<std::array<int32_t, 4>> base_writes = calibration_writes(base);
    ASSERT_GE(base_writes.size(), 2u);
    int32_t top = 0;
    for (const std::array<int32_t, 4> &write : base_writes) {
        top = std::max(top, write[3]);
    }

    struct Case {
        const char *what;
        int32_t file_level;
    };
    const Case cases[] = {
        {"level 0", 0},
        // Only the change at exactly the loaded level is written.
        {"highest level of the run", top},
        {"above every level of the run", top + 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const std::string file = std::string(kStartOffsets) + std::to_string(c.file_level) + "\n";
        // The first case is the run above, whose directory is still the current one.
        const RigRun run = c.file_level == 0 ? base : RunTour(file, "", kLongTourCycles);
        ASSERT_EQ(run.exit_status, 0) << run.log;
        // The file's level does not change what the compass does.
        EXPECT_EQ(run.reports, base.reports);
        const std::vector<std::array<int32_t, 4>> writes = calibration_writes(run);
        int32_t level = c.file_level;
        size_t next_change = 0;
        for (const std::array<int32_t, 4> &write : writes) {
            EXPECT_GE(write[3], level) << "a level written fell";
            level = std::max(level, write[3]);
            // Each write is one of the changes, in their order.
            const std::array<int32_t, 3> offsets = {write[0], write[1], write[2]};
            while (next_change < changes.size() && changes[next_change] != offsets) {
                ++next_change;
            }
            EXPECT_LT(next_change, changes.size()) << "offsets written but never used";
            ++next_change;
        }
        // The writes at or above the file's level of the run from level 0.
        std::vector<std::array<int32_t, 4>> want;
        for (const std::array<int32_t, 4> &write : base_writes) {
            if (write[3] >= c.file_level) {
                want.push_back(write);
            }
        }
        EXPECT_EQ(writes, want);
        // The file holds the last offsets written, not the ones last in use.
        std::array<int32_t, 4> held = {kStartOffsetValues[0], kStartOffsetValues[1],
                                       kStartOffsetValues[2], c.file_level};
        if (!want.empty()) {
            held = want.back();
        }
        const std::array<int32_t, 3> held_offsets = {held[0], held[1], held[2]};
        ASSERT_FALSE(used.empty());
        EXPECT_NE(held_offsets, used.back());
        EXPECT_EQ(Read(kCalibrationFile), std::to_string(held[0]) + "\n" + std::to_string(held[1]) +
                                              "\n" + std::to_string(held[2]) + "\n" +
                                              std::to_string(held[3]) + "\n");
    }
}

// Defaults in use start the run at level 3: offsets found at accuracy 2 are used
// but not written, offsets at accuracy 3 are.
TEST_F(DaemonTour, DefaultLevelBoundsTheFirstSave) {
    struct Case {
        const char *what;
        uint32_t seed;  // of the noise: picks the accuracy of the first offsets
        bool first_written;
        const char *conf;
        const char *calibration;  // nullptr: no file, the start-up writes the defaults
    };
    const Case cases[] = {
        {"accuracy 2 after a first start", 4, false, "", nullptr},
        // The file is left as it is, the defaults are in use all the same.
        {"accuracy 2, calibration file unreadable", 4, false, "fail open 1 EIO\n",
         "10\n20\n30\n40\n"},
        {"accuracy 3 after a first start", 1, true, "", nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        NewDir();
        Write(RIG_CONF_FILE, std::string("nodes sensors\n") + c.conf);
        if (c.calibration != nullptr) {
            WriteCalibration(c.calibration);
        }
        const std::vector<MotionSample> samples = noisy_tour_samples(c.seed);
        Write(RIG_STREAM_FILE, stream_text(samples));
        const RigRun run = RunDaemon();
        ASSERT_EQ(run.exit_status, 0) << run.log;
        ASSERT_EQ(run.reports.size(), static_cast<size_t>(kTourCycles));
        const std::vector<std::array<int32_t, 3>> used = offsets_in_use(samples, run.reports);
        // The cycle of the first offset change.
        size_t first = 0;
        while (first < used.size() && used[first] == kStartOffsetValues) {
            ++first;
        }
        ASSERT_LT(first, used.size()) << "the compass never found offsets";
        // Accuracy 1 to 4 gives class 1.
        EXPECT_EQ(run.reports[first][15], 1);
        std::vector<std::array<int32_t, 4>> writes = calibration_writes(run);
        if (c.calibration == nullptr) {
            ASSERT_FALSE(writes.empty());
            EXPECT_EQ(writes[0], (std::array<int32_t, 4>{100, 230, 1450, 3}));
            writes.erase(writes.begin());
        }
        ASSERT_FALSE(writes.empty()) << "later, better offsets are written";
        int32_t level = 3;
        for (const std::array<int32_t, 4> &write : writes) {
            EXPECT_GE(write[3], level) << "a level written fell";
            level = std::max(level, write[3]);
        }
        const std::array<int32_t, 3> written = {writes[0][0], writes[0][1], writes[0][2]};
        EXPECT_EQ(written == used[first], c.first_written);
        if (c.first_written) {
            EXPECT_EQ(writes[0][3], 3);
        }
    }
}

TEST_F(DaemonTour, AccuracyWordFollowsCalibrationAndDisturbance) {
    // After the tour the device lies still in a field far stronger than the Earth's.
    std::string disturbed;
    for (int i = 0; i < 5; ++i) {
        disturbed += rig_stream_line({0, 0, 1024, 1500 + i, 180, 420, 0, 0, 0});
    }
    const std::string undisturbed = rig_stream_line({0, 0, 1024, -35, 405, 30, 0, 0, 0});
    const RigRun run = RunTour(std::string(kStartOffsets) + "3\n", disturbed + undisturbed);
    ASSERT_EQ(run.reports.size(), static_cast<size_t>(kTourCycles + 6)) << run.log;
    // A start reports class 0 until the compass changes its offsets.
    EXPECT_EQ(run.reports[0][15], 0);
    const int32_t level = calibration_writes(run).at(0)[3];
    const int32_t calibrated = level >= 10 ? 3 : (level >= 5 ? 2 : 1);
    EXPECT_EQ(run.reports[kTourCycles - 1][15], calibrated);
    EXPECT_EQ(run.reports[kTourCycles + 4][15], 1);
    EXPECT_EQ(run.reports[kTourCycles + 5][15], calibrated);
}

// SIGKILL at every data-file operation of a whole run with several saves: the
// calibration file always holds one complete version.
TEST_F(DaemonTour, KilledDuringCalibrationSaves) {
    const std::string old_content = std::string(kStartOffsets) + "0\n";
    const RigRun full = RunTour(old_content);
    ASSERT_EQ(full.exit_status, 0);
    std::vector<std::string> versions = {old_content};
    for (const std::array<int32_t, 4> &v : calibration_writes(full)) {
        versions.push_back(std::to_string(v[0]) + "\n" + std::to_string(v[1]) + "\n" +
                           std::to_string(v[2]) + "\n" + std::to_string(v[3]) + "\n");
    }
    ASSERT_GE(versions.size(), 3u);
    const int64_t ops = full.stats.at("data_ops");
    for (int64_t kill_at = 1; kill_at <= ops; ++kill_at) {
        SCOPED_TRACE(kill_at);
        NewDir();
        Write(RIG_CONF_FILE, "nodes sensors\nkill_at " + std::to_string(kill_at) + "\n");
        WriteCalibration(old_content);
        Write(RIG_STREAM_FILE, stream_text(tour_samples(kTourCycles)));
        const RigRun run = RunDaemon();
        EXPECT_EQ(run.signal, SIGKILL);
        const std::string now = Read(kCalibrationFile);
        EXPECT_NE(std::find(versions.begin(), versions.end(), now), versions.end()) << now;
    }
}

TEST_F(DaemonTour, NoHeapAllocationWhileCalibrating) {
    const RigRun run = RunTour(std::string(kStartOffsets) + "0\n");
    ASSERT_EQ(run.exit_status, 0);
    EXPECT_GE(run.stats.at("save_cycles"), 2);
    EXPECT_EQ(run.stats.at("cycle_allocs"), 0);
    EXPECT_EQ(run.stats.at("save_cycle_allocs"), 0);
}

}  // namespace

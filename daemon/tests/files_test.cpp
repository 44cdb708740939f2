// The daemon's file routines, run one at a time by files_probe in the rig:
// failures at every step of a save, SIGKILL at every step, and short state files.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <csignal>
#include <string>
#include <vector>

#include "rig_fixture.h"

namespace {

constexpr char kLogOpenError[] = "E/Sensors_daemon: Open error\n";
constexpr int kStateBytes = 172;  // the fusion state blob

struct SaveKind {
    const char *what;
    const char *file;               // under data/sensor
    const char *old_content;        // what the file held before the save
    std::vector<std::string> args;  // the probe's save command
    std::string new_content;
};

std::vector<SaveKind> save_kinds() {
    return {
        {"fusion state",
         "sensors_fusion.dat",
         "an older, longer state file ......................",
         {"save-state", std::to_string(kStateBytes), "0x5a"},
         std::string(kStateBytes, 'Z')},
        {"calibration",
         "sensors.dat",
         "1\n2\n3\n4\n",
         {"save-calib", "-7", "8", "70000", "12"},
         "-7\n8\n70000\n12\n"},
    };
}

using FileRoutines = RigFixture;

TEST_F(FileRoutines, SaveReplacesTheWholeFile) {
    for (const SaveKind &kind : save_kinds()) {
        SCOPED_TRACE(kind.what);
        NewDir();
        MakeDataDir();
        Write(std::string("data/sensor/") + kind.file, kind.old_content);
        const RigRun run = RunProbe(kind.args);
        EXPECT_EQ(run.exit_status, 0);
        EXPECT_EQ(Read("stdout"), "result 0\n");
        EXPECT_EQ(run.log, "");
        EXPECT_EQ(Read(std::string("data/sensor/") + kind.file), kind.new_content);
        struct stat st;
        ASSERT_EQ(stat(Path(std::string("data/sensor/") + kind.file).c_str(), &st), 0);
        const mode_t mask = umask(0);
        umask(mask);
        EXPECT_EQ(st.st_mode & 0777, 0666 & ~mask);
        EXPECT_FALSE(rig_exists(Path(std::string("data/sensor/") + kind.file + ".tmp")));
    }
}

// Any failing step reports -1 and leaves the old file as it was.
TEST_F(FileRoutines, FailedSaveKeepsTheOldFile) {
    struct Fault {
        const char *rule;
        bool logs_open_error;
    };
    const Fault faults[] = {
        {"fail openw 1 EACCES", true},  {"fail openw 1 ENOSPC", true},
        {"fail write 1 ENOSPC", false}, {"fail write 1 EIO", false},
        {"fail fsync 1 EIO", false},    {"fail fsync 1 ENOSPC", false},
        {"fail close 1 EIO", false},    {"fail rename 1 EACCES", false},
        {"fail rename 1 EIO", false},
    };
    for (const SaveKind &kind : save_kinds()) {
        for (const Fault &fault : faults) {
            SCOPED_TRACE(testing::Message() << kind.what << ": " << fault.rule);
            NewDir();
            MakeDataDir();
            Write(RIG_CONF_FILE, std::string(fault.rule) + "\n");
            Write(std::string("data/sensor/") + kind.file, kind.old_content);
            const RigRun run = RunProbe(kind.args);
            EXPECT_EQ(run.exit_status, 0);
            EXPECT_EQ(Read("stdout"), "result -1\n");
            EXPECT_EQ(run.log, fault.logs_open_error ? kLogOpenError : "");
            EXPECT_EQ(Read(std::string("data/sensor/") + kind.file), kind.old_content);
        }
    }
}

TEST_F(FileRoutines, SaveWithoutDirectoryLogsOpenError) {
    for (const SaveKind &kind : save_kinds()) {
        SCOPED_TRACE(kind.what);
        NewDir();
        const RigRun run = RunProbe(kind.args);
        EXPECT_EQ(Read("stdout"), "result -1\n");
        EXPECT_EQ(run.log, kLogOpenError);
        // The directory is created only by the calibration load.
        EXPECT_FALSE(rig_exists(Path("data/sensor")));
    }
}

// SIGKILL before each file operation of a save: old or new content, never a mix.
TEST_F(FileRoutines, KilledDuringSave) {
    for (const SaveKind &kind : save_kinds()) {
        SCOPED_TRACE(kind.what);
        NewDir();
        MakeDataDir();
        Write(std::string("data/sensor/") + kind.file, kind.old_content);
        const RigRun full = RunProbe(kind.args);
        ASSERT_EQ(full.exit_status, 0);
        const int64_t ops = full.stats.at("data_ops");
        ASSERT_GE(ops, 5);  // open, write, fsync, close, rename
        for (int64_t kill_at = 1; kill_at <= ops; ++kill_at) {
            SCOPED_TRACE(kill_at);
            NewDir();
            MakeDataDir();
            Write(RIG_CONF_FILE, "kill_at " + std::to_string(kill_at) + "\n");
            Write(std::string("data/sensor/") + kind.file, kind.old_content);
            const RigRun run = RunProbe(kind.args);
            EXPECT_EQ(run.signal, SIGKILL);
            const std::string now = Read(std::string("data/sensor/") + kind.file);
            EXPECT_TRUE(now == kind.old_content || now == kind.new_content) << now;
        }
    }
}

TEST_F(FileRoutines, LoadStateClearsWhatTheFileDoesNotCover) {
    struct Case {
        const char *what;
        const char *content;  // nullptr: no file
        const char *stdout_text;
        bool file_after;
    };
    const Case cases[] = {
        {"no file: created empty", nullptr, "result -1\n00000000\n", true},
        {"empty file", "", "result 0\n00000000\n", true},
        {"short file", "AB", "result 0\n41420000\n", true},
        {"longer file", "ABCDEF", "result 0\n41424344\n", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        NewDir();
        MakeDataDir();
        if (c.content != nullptr) {
            Write("data/sensor/sensors_fusion.dat", c.content);
        }
        RunProbe({"load-state", "4"});
        EXPECT_EQ(Read("stdout"), c.stdout_text);
        EXPECT_EQ(rig_exists(Path("data/sensor/sensors_fusion.dat")), c.file_after);
    }
}

TEST_F(FileRoutines, LoadCalibration) {
    struct Case {
        const char *what;
        bool make_dir;
        const char *content;  // nullptr: no file
        const char *stdout_text;
    };
    const Case cases[] = {
        {"no directory: created with an empty file", false, nullptr, "result -1\n0 0 0 0\n"},
        {"no file: created empty", true, nullptr, "result -1\n0 0 0 0\n"},
        {"blank separated", true, "  1 -2\t3\n\n4", "result 0\n1 -2 3 4\n"},
        {"three numbers", true, "1\n2\n3\n", "result -1\n1 2 3 0\n"},
        {"trailing text", true, "1\n2\n3\n4\nrest\n", "result 0\n1 2 3 4\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        NewDir();
        if (c.make_dir) {
            MakeDataDir();
        }
        if (c.content != nullptr) {
            Write("data/sensor/sensors.dat", c.content);
        }
        RunProbe({"load-calib"});
        EXPECT_EQ(Read("stdout"), c.stdout_text);
        EXPECT_EQ(Read("data/sensor/sensors.dat"), c.content != nullptr ? c.content : "");
    }
}

}  // namespace

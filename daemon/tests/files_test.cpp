// The daemon's file routines, run one at a time by files_probe in the rig:
// failures at every step of a save, SIGKILL at every step, short state files,
// and FIFOs and links planted where the files go.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <csignal>
#include <string>
#include <vector>

#include "daemon_test_support.h"

namespace {

constexpr char kDirectoryFsync[] = "fsync sensor = 0";
constexpr size_t kDecodedMaxBytes = 1 << 20;  // the most sensor_files decodes of a file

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
         {"save-state", std::to_string(FUSION_STATE_BYTES), "0x5a"},
         std::string(FUSION_STATE_BYTES, 'Z')},
        {"calibration",
         "sensors.dat",
         "1\n2\n3\n4\n",
         {"save-calib", "-7", "8", "70000", "12"},
         "-7\n8\n70000\n12\n"},
    };
}

class FileRoutines : public RigFixture {
  protected:
    // What a load case puts at path: "fifo", "link" (to a file "elsewhere"
    // with the content, or to /dev/zero without one), "directory", or else
    // the file with the content (nothing when there is none).
    void Plant(const std::string &path, const std::string &plant, const char *content) {
        if (plant == "fifo") {
            MakeFifo(path);
        } else if (plant == "link" && content != nullptr) {
            Write("data/sensor/elsewhere", content);
            MakeLink(path, "elsewhere");
        } else if (plant == "link") {
            MakeLink(path, "/dev/zero");
        } else if (plant == "directory") {
            ASSERT_EQ(::mkdir(Path(path).c_str(), 0777), 0) << path;
        } else if (content != nullptr) {
            Write(path, content);
        }
    }

    // Runs sensor_files on what a load case planted, before the load: what it
    // printed, which must say says, with the exit status given.
    std::string ExpectSensorFilesSays(const std::vector<std::string> &args, int exit_status,
                                      const char *says) {
        const RigRun run = RunSensorFiles(args);
        EXPECT_FALSE(run.timed_out);
        EXPECT_EQ(run.exit_status, exit_status) << run.log;
        const std::string said = run.out;
        EXPECT_NE(said.find(says), std::string::npos) << said;
        return said;
    }
};

TEST_F(FileRoutines, SaveReplacesTheWholeFile) {
    for (const SaveKind &kind : save_kinds()) {
        SCOPED_TRACE(kind.what);
        NewDir();
        MakeDataDir();
        Write(std::string("data/sensor/") + kind.file, kind.old_content);
        const RigRun run = RunProbe(kind.args);
        EXPECT_EQ(run.exit_status, 0);
        EXPECT_EQ(run.out, "result 0\n");
        EXPECT_EQ(run.logged, "");
        EXPECT_EQ(Read(std::string("data/sensor/") + kind.file), kind.new_content);
        struct stat st;
        ASSERT_EQ(stat(Path(std::string("data/sensor/") + kind.file).c_str(), &st), 0);
        const mode_t mask = umask(0);
        umask(mask);
        EXPECT_EQ(st.st_mode & 0777, 0666 & ~mask);
        EXPECT_FALSE(rig_exists(Path(std::string("data/sensor/") + kind.file + ".tmp")));
        // The directory is fsynced after the rename: the new name survives a power cut.
        const std::string rename =
            std::string("rename ") + kind.file + ".tmp " + kind.file + " = 0";
        const auto renamed = std::find(run.oplog.begin(), run.oplog.end(), rename);
        ASSERT_NE(renamed, run.oplog.end());
        EXPECT_NE(std::find(renamed, run.oplog.end(), kDirectoryFsync), run.oplog.end());
    }
}

// Any failing step reports -1 and logs one line; up to the rename the old file
// stays as it was.
TEST_F(FileRoutines, FailedSave) {
    struct Fault {
        const char *rule;
        const char *log;
        bool keeps_old;
    };
    const Fault faults[] = {
        {"fail openw 1 EACCES", kLogOpenError, true},
        {"fail openw 1 ENOSPC", kLogOpenError, true},
        {"fail write 1 ENOSPC", kLogWriteError, true},
        {"fail write 1 EIO", kLogWriteError, true},
        {"fail fsync 1 EIO", kLogWriteError, true},
        {"fail fsync 1 ENOSPC", kLogWriteError, true},
        {"fail close 1 EIO", kLogWriteError, true},
        {"fail rename 1 EACCES", kLogWriteError, true},
        {"fail rename 1 EIO", kLogWriteError, true},
        // The directory's open and fsync come after the rename: the new content
        // is in place, but not known to survive a power cut.
        {"fail open 2 EIO", kLogWriteError, false},
        {"fail fsync 2 EIO", kLogWriteError, false},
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
            EXPECT_EQ(run.out, "result -1\n");
            EXPECT_EQ(run.logged, fault.log);
            EXPECT_EQ(Read(std::string("data/sensor/") + kind.file),
                      fault.keeps_old ? kind.old_content : kind.new_content);
            EXPECT_FALSE(rig_exists(Path(std::string("data/sensor/") + kind.file + ".tmp")));
        }
    }
}

// Whatever is found at the temporary file's name is removed, and the save
// creates a fresh regular file there: it neither blocks on a FIFO nor writes
// through a link.
TEST_F(FileRoutines, SaveOverAPlantedTemporaryFile) {
    struct Plant {
        const char *what;
        const char *link_target;  // nullptr: a FIFO or a stale file
        bool fifo;
    };
    const Plant plants[] = {
        {"stale file", nullptr, false},
        {"FIFO", nullptr, true},
        {"link to another file", "victim", false},
        {"link to nowhere", "nowhere", false},
    };
    const std::string victim = "the link's target stays as it is\n";
    bound_seconds_ = kBlockingBoundSeconds;
    for (const SaveKind &kind : save_kinds()) {
        for (const Plant &plant : plants) {
            SCOPED_TRACE(testing::Message() << kind.what << ": " << plant.what);
            NewDir();
            MakeDataDir();
            const std::string file = std::string("data/sensor/") + kind.file;
            Write(file, kind.old_content);
            Write("data/sensor/victim", victim);
            if (plant.fifo) {
                MakeFifo(file + ".tmp");
            } else if (plant.link_target != nullptr) {
                MakeLink(file + ".tmp", plant.link_target);
            } else {
                Write(file + ".tmp", "half a save from before");
            }
            const RigRun run = RunProbe(kind.args);
            EXPECT_FALSE(run.timed_out);
            EXPECT_EQ(run.exit_status, 0);
            EXPECT_EQ(run.out, "result 0\n");
            EXPECT_EQ(run.logged, "");
            EXPECT_EQ(Kind(file), "file");
            EXPECT_EQ(Read(file), kind.new_content);
            EXPECT_EQ(Kind(file + ".tmp"), "none");
            EXPECT_EQ(Read("data/sensor/victim"), victim);
            EXPECT_EQ(Kind("data/sensor/nowhere"), "none");
        }
    }
}

// A directory where the file goes cannot be replaced: every save fails at its
// rename and the directory stays (what sensor_files says of such a file).
TEST_F(FileRoutines, SaveOverADirectoryFails) {
    for (const SaveKind &kind : save_kinds()) {
        SCOPED_TRACE(kind.what);
        NewDir();
        MakeDataDir();
        const std::string file = std::string("data/sensor/") + kind.file;
        Plant(file, "directory", nullptr);
        const RigRun run = RunProbe(kind.args);
        EXPECT_EQ(run.out, "result -1\n");
        EXPECT_EQ(run.logged, kLogWriteError);
        EXPECT_EQ(Kind(file), "directory");
        EXPECT_EQ(Kind(file + ".tmp"), "none");
    }
}

TEST_F(FileRoutines, SaveWithoutDirectoryLogsOpenError) {
    for (const SaveKind &kind : save_kinds()) {
        SCOPED_TRACE(kind.what);
        NewDir();
        const RigRun run = RunProbe(kind.args);
        EXPECT_EQ(run.out, "result -1\n");
        EXPECT_EQ(run.logged, kLogOpenError);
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
        const char *kind_after;  // what is at the path afterwards
        // What sensor_files, run first, says of the file, and its exit status.
        const char *files_says;
        int files_exit;
        // "fifo", "link" (to a file with the content, or to /dev/zero without
        // one) or "directory": planted instead of the file
        const char *plant = "";
        const char *conf = "";
    };
    const Case cases[] = {
        {"no file: created empty", nullptr, "result -1\n00000000\n", "file",
         "missing: the daemon creates it empty and restores nothing", 1},
        {"empty file", "", "result 0\n00000000\n", "file", "empty: nothing saved yet", 0},
        {"short file", "AB", "result 0\n41420000\n", "file", "short: 2 of 172 bytes", 1},
        {"longer file", "ABCDEF", "result 0\n41424344\n", "file", "short: 6 of 172 bytes", 1},
        // Only a regular file is read; anything else fails like an unreadable one.
        {"FIFO", nullptr, "result -1\n00000000\n", "fifo",
         "unreadable, a FIFO, not a regular file: the daemon restores nothing", 1, "fifo"},
        {"link to a state file", "ABCDEF", "result -1\n00000000\n", "link",
         "unreadable, a symbolic link, which the daemon does not follow (its open fails with "
         "ELOOP): the daemon restores nothing",
         1, "link"},
        {"link to /dev/zero", nullptr, "result -1\n00000000\n", "link",
         "unreadable, a symbolic link", 1, "link"},
        {"directory", nullptr, "result -1\n00000000\n", "directory",
         "unreadable, a directory, not a regular file: the daemon restores nothing (it starts "
         "from the library's defaults), and every state save fails: a file cannot replace a "
         "directory",
         1, "directory"},
        {"read fails", "ABCDEF", "result -1\n00000000\n", "file",
         "unreadable, a read fails: Input/output error", 1, "", "fail read 1 EIO\n"},
    };
    bound_seconds_ = kBlockingBoundSeconds;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        NewDir();
        MakeDataDir();
        Write(RIG_CONF_FILE, c.conf);
        const std::string plant = c.plant;
        Plant(kStateFile, plant, c.content);
        ExpectSensorFilesSays({"--state", "/data/sensor/sensors_fusion.dat"}, c.files_exit,
                              c.files_says);
        const RigRun run = RunProbe({"load-state", "4"});
        EXPECT_FALSE(run.timed_out);
        EXPECT_EQ(run.out, c.stdout_text);
        EXPECT_EQ(Kind(kStateFile), c.kind_after);
    }
}

TEST_F(FileRoutines, LoadCalibration) {
    // -1: missing, empty or unparsable (the caller writes the defaults); -2: the
    // file exists but cannot be read (the caller leaves it as it is).
    struct Case {
        const char *what;
        bool make_dir;
        const char *content;  // nullptr: no file
        const char *stdout_text;
        // What sensor_files, run first, says of the file, and its exit status.
        const char *files_says;
        int files_exit;
        const char *plant = "";  // planted instead of the file, as Plant takes it
        const char *conf = "";
    };
    const char *missing = "missing: the daemon creates it empty, runs on the defaults";
    const char *left =
        ": the daemon runs on the defaults 100 230 1450 with level 3 and leaves the file";
    const std::string huge = "1\n2\n3\n4\n" + std::string(kDecodedMaxBytes, '\n');
    const char *link =
        "unreadable, a symbolic link, which the daemon does not follow (its open fails with "
        "ELOOP): the daemon runs on the defaults";
    const Case cases[] = {
        {"no directory: created with an empty file", false, nullptr, "result -1\n0 0 0 0\n",
         missing, 1},
        {"no file: created empty", true, nullptr, "result -1\n0 0 0 0\n", missing, 1},
        {"empty file", true, "", "result -1\n0 0 0 0\n", "empty: the daemon reads 0 of the four",
         1},
        {"blank separated", true, "  1 -2\t3\n\n4", "result 0\n1 -2 3 4\n",
         "offsets x y z: 1 -2 3 counts", 0},
        {"signs, no blanks between numbers", true, "+1-2+3-4", "result 0\n1 -2 3 -4\n", "level: -4",
         0},
        {"three numbers", true, "1\n2\n3\n", "result -1\n1 2 3 0\n",
         "unparsable: the daemon reads 3 of the four", 1},
        {"trailing text", true, "1\n2\n3\n4\nrest\n", "result 0\n1 2 3 4\n",
         "5 bytes after the fourth number are ignored (\"rest?\")", 1},
        {"a sign alone", true, "1\n-\n3\n4\n", "result -1\n1 0 0 0\n",
         "reads 1 of the four numbers (offset x, y, z, level), stopping at 0x0a (byte 4)", 1},
        {"int32 limits", true, "2147483647\n-2147483648\n0\n3\n",
         "result 0\n2147483647 -2147483648 0 3\n", "offset y -2147483648 lies beyond int16", 1},
        // Beyond int32 is unparsable, like garbage (glibc's fscanf gave -1 and 100).
        {"20 digits", true, "99999999999999999999\n0\n0\n3\n", "result -1\n0 0 0 0\n",
         "at \"99999999999999999999\" (byte 1, beyond int32)", 1},
        {"2^32 + 100", true, "1\n4294967396\n0\n3\n", "result -1\n1 0 0 0\n",
         "at \"4294967396\" (byte 3, beyond int32)", 1},
        {"int32 max + 1", true, "0\n0\n2147483648\n3\n", "result -1\n0 0 0 0\n",
         "at \"2147483648\" (byte 5, beyond int32)", 1},
        {"int32 min - 1", true, "0\n0\n0\n-2147483649\n", "result -1\n0 0 0 0\n",
         "at \"-2147483649\" (byte 7, beyond int32)", 1},
        {"many leading zeros", true, "0000000000000000000070000\n0\n0\n3\n",
         "result 0\n70000 0 0 3\n",
         "offset x 70000 lies beyond int16: the compass gets its low 16 bits, 4464", 1},
        // An existing file that cannot be read now may be good: it is not replaced.
        {"open fails", true, "1\n2\n3\n4\n", "result -2\n0 0 0 0\n",
         "unreadable, its open fails: Input/output error", 1, "", "fail open 1 EIO\n"},
        {"open refused", true, "1\n2\n3\n4\n", "result -2\n0 0 0 0\n",
         "unreadable, its open fails: Permission denied", 1, "", "fail open 1 EACCES\n"},
        {"read fails", true, "1\n2\n3\n4\n", "result -2\n0 0 0 0\n",
         "unreadable, a read fails: Input/output error", 1, "", "fail read 1 EIO\n"},
        {"FIFO", true, nullptr, "result -2\n0 0 0 0\n", "unreadable, a FIFO, not a regular file", 1,
         "fifo"},
        {"link to a calibration file", true, "1\n2\n3\n4\n", "result -2\n0 0 0 0\n", link, 1,
         "link"},
        {"link to /dev/zero", true, nullptr, "result -2\n0 0 0 0\n", link, 1, "link"},
        {"directory", true, nullptr, "result -2\n0 0 0 0\n",
         "unreadable, a directory, not a regular file: the daemon runs on the defaults 100 230 "
         "1450 with level 3 and leaves the file as it is for good: every save of offsets it "
         "finds fails, a file cannot replace a directory",
         1, "directory"},
        // The daemon reads no further than the fourth number; sensor_files
        // decodes no file that large.
        {"more than sensor_files decodes", true, huge.c_str(), "result 0\n1 2 3 4\n",
         "larger than the 1048576 bytes that are decoded", 1},
    };
    bound_seconds_ = kBlockingBoundSeconds;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        NewDir();
        if (c.make_dir) {
            MakeDataDir();
        }
        Write(RIG_CONF_FILE, c.conf);
        const std::string plant = c.plant;
        if (c.make_dir) {
            Plant(kCalibrationFile, plant, c.content);
        }
        const std::string said = ExpectSensorFilesSays(
            {"--calibration", "/data/sensor/sensors.dat"}, c.files_exit, c.files_says);
        // What the daemon does with a file it cannot read, in every such case.
        EXPECT_EQ(said.find(left) != std::string::npos,
                  std::string(c.stdout_text).rfind("result -2", 0) == 0)
            << said;
        const RigRun run = RunProbe({"load-calib"});
        EXPECT_FALSE(run.timed_out);
        EXPECT_EQ(run.out, c.stdout_text);
        if (plant.empty()) {
            EXPECT_EQ(Read(kCalibrationFile), c.content != nullptr ? c.content : "");
        } else {
            EXPECT_EQ(Kind(kCalibrationFile), plant);
        }
    }
}

}  // namespace

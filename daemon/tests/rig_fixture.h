// A fresh rig directory per test, and runs of fusiond or the file probe in it.
#ifndef KESTREL_DAEMON_TESTS_RIG_FIXTURE_H
#define KESTREL_DAEMON_TESTS_RIG_FIXTURE_H

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <string>
#include <vector>

#include "rig_harness.h"

class RigFixture : public ::testing::Test {
  protected:
    void TearDown() override {
        // A failing test keeps its directory for a look at stream, oplog and stderr.
        if (!HasFailure()) {
            for (const std::string &dir : dirs_) {
                rig_remove_dir(dir);
            }
        }
    }

    // A new rig directory with node_count input nodes; becomes the current one.
    const std::string &NewDir(int node_count = 1) {
        const ::testing::TestInfo *info = ::testing::UnitTest::GetInstance()->current_test_info();
        std::string name = std::string(info->test_suite_name()) + "." + info->name();
        for (char &c : name) {
            if (c == '/') {
                c = '_';
            }
        }
        dir_ = rig_new_dir(RIG_WORK_DIR, name, node_count);
        EXPECT_FALSE(dir_.empty());
        dirs_.push_back(dir_);
        return dir_;
    }

    std::string Path(const std::string &relative) const { return dir_ + "/" + relative; }
    void Write(const std::string &relative, const std::string &text) {
        ASSERT_TRUE(rig_write_text(Path(relative), text)) << relative;
    }
    std::string Read(const std::string &relative) const {
        std::string text;
        EXPECT_TRUE(rig_read_text(Path(relative), &text)) << relative;
        return text;
    }
    // data/sensor with the given calibration file content.
    void WriteCalibration(const std::string &text) {
        MakeDataDir();
        Write("data/sensor/sensors.dat", text);
    }
    void MakeDataDir() { ::mkdir(Path("data/sensor").c_str(), 0777); }
    void MakeFifo(const std::string &relative) {
        ASSERT_EQ(::mkfifo(Path(relative).c_str(), 0666), 0) << relative;
    }
    void MakeLink(const std::string &relative, const std::string &target) {
        ASSERT_EQ(::symlink(target.c_str(), Path(relative).c_str()), 0) << relative;
    }
    // What is at a path, without following a link: "file", "fifo", "link",
    // "directory", "other" or "none". Reading a FIFO would block; this does not.
    std::string Kind(const std::string &relative) const {
        struct stat st;
        if (::lstat(Path(relative).c_str(), &st) != 0) {
            return "none";
        }
        if (S_ISREG(st.st_mode)) {
            return "file";
        }
        if (S_ISFIFO(st.st_mode)) {
            return "fifo";
        }
        if (S_ISLNK(st.st_mode)) {
            return "link";
        }
        return S_ISDIR(st.st_mode) ? "directory" : "other";
    }

    // The same line repeated for every cycle.
    void WriteStillStream(const std::array<int32_t, 9> &axes, int cycles) {
        std::string text;
        for (int i = 0; i < cycles; ++i) {
            text += rig_stream_line(axes);
        }
        Write(RIG_STREAM_FILE, text);
    }

    RigRun RunDaemon() {
        return rig_run(rig_target(FUSIOND_PATH, RIG_LIBRARY_PATH, RIG_EMULATOR), dir_, {},
                       bound_seconds_);
    }
    RigRun RunProbe(const std::vector<std::string> &args) {
        return rig_run(rig_target(FILES_PROBE_PATH, RIG_LIBRARY_PATH, RIG_EMULATOR), dir_, args,
                       bound_seconds_);
    }
    RigRun RunSensorFiles(const std::vector<std::string> &args) {
        return rig_run(rig_target(SENSOR_FILES_PATH, RIG_LIBRARY_PATH, RIG_EMULATOR), dir_, args,
                       bound_seconds_);
    }
    RigRun RunCycleProbe(const std::vector<std::string> &args) {
        return rig_run(rig_target(CYCLE_PROBE_PATH, RIG_LIBRARY_PATH, RIG_EMULATOR), dir_, args,
                       bound_seconds_);
    }

    std::string dir_;
    std::vector<std::string> dirs_;
    // Wall-clock bound of every run; cases that could block lower it.
    int bound_seconds_ = kRigRunBoundSeconds;
};

#endif  // KESTREL_DAEMON_TESTS_RIG_FIXTURE_H

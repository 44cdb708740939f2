// rig_runner as a person runs it: where it leaves the rig directory it ran in.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>
#include <vector>

#include "rig_harness.h"

namespace {

// Runs rig_runner once for each state the --keep directory can be in and checks both outcomes: a
// new or empty directory receives the run's files, one with content is turned down and left as it
// was. Each case builds its own work directory and a stream of kCycles equal lines, then judges
// the runner by its exit status, its log and the files on disk.
constexpr char kStill[] = "0 0 1024 300 400 500 0 0 0\n";
constexpr int kCycles = 3;

// What --keep is given.
enum class KeepAt { kNew, kEmpty, kNotEmpty };

TEST(RigRunner, KeepRunsInTheDirectoryItIsGiven) {
    struct Case {
        const char *what;
        KeepAt at;
        bool runs;
    };
    const Case cases[] = {
        {"a new directory", KeepAt::kNew, true},
        {"an empty directory", KeepAt::kEmpty, true},
        {"a directory with something in it", KeepAt::kNotEmpty, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The runner is an ordinary program: no rig library under it.
        const std::string work = rig_new_dir(RIG_WORK_DIR, "runner", 0);
        ASSERT_FALSE(work.empty());
        const std::string stream = work + "/motion.txt";
        std::string text;
        for (int i = 0; i < kCycles; ++i) {
            text += kStill;
        }
        ASSERT_TRUE(rig_write_text(stream, text));
        const std::string keep = work + "/kept";
        if (c.at != KeepAt::kNew) {
            ASSERT_EQ(mkdir(keep.c_str(), 0777), 0);
        }
        if (c.at == KeepAt::kNotEmpty) {
            ASSERT_TRUE(rig_write_text(keep + "/mine", "mine"));
        }
        const RigRun run = rig_run(rig_target(RIG_RUNNER_PATH, "", RIG_EMULATOR), work,
                                   {"--keep", keep, stream, "-"});
        if (c.runs) {
            EXPECT_EQ(run.exit_status, 0) << run.log;
            std::string copied;
            EXPECT_TRUE(rig_read_text(keep + "/" RIG_STREAM_FILE, &copied));
            EXPECT_EQ(copied, text);
            // One report is captured per cycle, so three stream lines must leave three reports.
            EXPECT_EQ(rig_read_reports(keep + "/" RIG_REPORTS_FILE).size(),
                      static_cast<size_t>(kCycles));
            EXPECT_TRUE(rig_exists(keep + "/data/sensor/sensors.dat"));
            EXPECT_NE(run.log.find("rig directory kept in " + keep + "\n"), std::string::npos)
                << run.log;
        } else {
            EXPECT_EQ(run.exit_status, 1);
            EXPECT_EQ(run.log,
                      "rig_runner: --keep " + keep + " must be a new or empty directory\n");
            // The refusal has to come before anything is written: no stream is copied in, and the
            // file already there keeps its text.
            EXPECT_FALSE(rig_exists(keep + "/" RIG_STREAM_FILE));
            std::string mine;
            EXPECT_TRUE(rig_read_text(keep + "/mine", &mine));
            EXPECT_EQ(mine, "mine");
        }
        // HasFailure looks at the whole test so far, so once a case has failed the directories of
        // later cases stay too.
        if (!::testing::Test::HasFailure()) {
            rig_remove_dir(work);
        }
    }
}

}  // namespace

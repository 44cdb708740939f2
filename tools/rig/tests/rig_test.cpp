// The device rig itself, through rig_probe: what each directive and stream line
// makes of the calls a program makes, and what the rig refuses to run with.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <string>
#include <vector>

#include "rig_harness.h"

namespace {

// Runs the probe under the rig and compares what it printed, how it ended and what the rig
// recorded with what the configuration and the stream call for. The fixture's Start builds a fresh
// rig directory for each run, writes rig.conf and stream into it and runs the probe with a list of
// calls; Probe is the ordinary way in, ProbeRefusal the one for input that must be turned down.
// The two tests about preloading call rig_run directly, since they need another library or another
// program. Cases in a table run one by one, and none uses the directory of an earlier one.
constexpr char kStill[] = "0 0 1024 300 400 500 0 0 0";
constexpr char kData[] = "/data/sensor/";
// The NUL sits inside the literal, so a std::string made from the pointer alone would end after "1
// 2 3"; the case that uses it passes sizeof - 1 as the length. The space after \0 ends the octal
// escape before the digit 4.
constexpr char kNulLine[] = "1 2 3\0 4 5 6 7 8 9\n";

// A count of 0 gives an empty text, which Start takes as "write no stream file".
std::string lines(int count, const std::string &line) {
    std::string text;
    for (int i = 0; i < count; ++i) {
        text += line + "\n";
    }
    return text;
}

// What stands at a file of the rig directory, or at RIG_DIR itself, instead of
// the text a case gives.
enum class Plant {
    kText,     // the case's text ("" for no file)
    kFifo,     // a FIFO nobody writes to
    kDevZero,  // a link to /dev/zero
    kPipe,     // a link to a pipe this test holds open at both ends
    kNoDir,    // RIG_DIR names a directory that does not exist
};

// One input the rig must refuse, and the place and word its message must name. The file member has
// two uses: it is where the message must point and, when plant is not kText, also the name the
// planted object takes.
struct Refusal {
    const char *what;
    std::string conf;
    std::string stream;
    const char *file;            // where the rig must say it found it (null: RIG_DIR itself)
    int line;                    // 0: the file as a whole
    // An empty word only drops the check for a quoted word; it does not demand that the message
    // quotes none.
    std::string word;            // the word it must quote ("" when there is none)
    Plant plant = Plant::kText;  // at file (or at RIG_DIR)
};

// A refused run stops at once; only one that blocks (the fault) comes near this.
constexpr int kRefusalBoundSeconds = 60;

// Both kinds of run go through Start, which overwrites dir_, rig_dir_ and out_. After a loop over
// cases these describe only the latest run, so each case has to be checked before the next one
// starts, while dirs_ gathers every directory for TearDown.
class Rig : public ::testing::Test {
  protected:
    void TearDown() override {
        // A failing test keeps its directories for a look at stream, oplog and stderr.
        if (!HasFailure()) {
            for (const std::string &dir : dirs_) {
                rig_remove_dir(dir);
            }
        }
    }

    // The probe in a fresh rig directory with node_count nodes and data/sensor.
    RigRun Probe(const std::string &conf, const std::string &stream,
                 const std::vector<std::string> &calls, int node_count = 1) {
        // With an empty planted name neither file is held back, so conf and stream are both
        // written unless their text is empty.
        return Start(conf, stream, calls, node_count, kRigRunBoundSeconds, "");
    }

    // A refusal case: its files, with the planted one in place, and a bound.
    RigRun ProbeRefusal(const Refusal &c) {
        // The single call is "clock", which prints a line whenever the program gets to run, so
        // empty output shows that the rig stopped it first. For kText the planted name stays empty
        // although c.file is set, because there it only says where the message must point.
        // "/missing" carries its own slash since Start appends it straight to the directory's
        // path.
        return Start(c.conf, c.stream, {"clock"}, 1, kRefusalBoundSeconds,
                     c.plant == Plant::kText ? ""
                     : c.file == nullptr     ? "/missing"
                                             : c.file,
                     c.plant);
    }

    std::string dir_;
    std::string rig_dir_;  // what the process was given as RIG_DIR
    std::string out_;      // the probe's lines
    // Every directory the test made, including those of runs started without Start; the tests that
    // call rig_run themselves add theirs.
    std::vector<std::string> dirs_;

  private:
    // planted: the file (below the directory) or "/missing" that plant replaces.
    RigRun Start(const std::string &conf, const std::string &stream,
                 const std::vector<std::string> &calls, int node_count, int bound_seconds,
                 const std::string &planted, Plant plant = Plant::kText) {
        dir_ = rig_new_dir(RIG_WORK_DIR, "rig", node_count);
        // A gtest ASSERT can only stand in a function returning void, and this one returns the
        // run, so its checks are EXPECTs and the run goes on after a failed one.
        EXPECT_FALSE(dir_.empty());
        dirs_.push_back(dir_);
        rig_dir_ = dir_;
        mkdir((dir_ + "/data/sensor").c_str(), 0777);
        // Gives the tests a file that exists before the probe starts. Its three bytes are the
        // "read 3" that the read case expects.
        EXPECT_TRUE(rig_write_text(dir_ + "/data/sensor/old", "old"));
        const std::string texts[][2] = {{RIG_CONF_FILE, conf}, {RIG_STREAM_FILE, stream}};
        for (const auto &file : texts) {
            // An empty text means the file is absent, not empty. The planted name is skipped
            // because mkfifo and symlink fail when the name is already taken.
            if (!file[1].empty() && file[0] != planted) {
                EXPECT_TRUE(rig_write_text(dir_ + "/" + file[0], file[1]));
            }
        }
        const std::string at = dir_ + "/" + planted;
        // The -1 marks ends that were never opened, so the closing loop below does nothing for the
        // other plants.
        int pipe_ends[2] = {-1, -1};
        switch (plant) {
            case Plant::kText:
                break;
            case Plant::kFifo:
                EXPECT_EQ(mkfifo(at.c_str(), 0666), 0);
                break;
            case Plant::kDevZero:
                EXPECT_EQ(symlink("/dev/zero", at.c_str()), 0);
                break;
            case Plant::kPipe:
                // The flag keeps both ends out of the programs this test starts; the probe can
                // reach the pipe only through the link. This process holds the writing end, so a
                // reader of the empty pipe would block instead of seeing end of file, which is the
                // hang the case is there to catch.
                EXPECT_EQ(pipe2(pipe_ends, O_CLOEXEC), 0);
                // The link names this process by its number, since /proc/self would mean whichever
                // process follows the link.
                EXPECT_EQ(symlink(("/proc/" + std::to_string(getpid()) + "/fd/" +
                                   std::to_string(pipe_ends[0]))
                                      .c_str(),
                                  at.c_str()),
                          0);
                break;
            case Plant::kNoDir:
                // Only the RIG_DIR value changes; dir_ exists and is still the directory the run
                // works in.
                rig_dir_ = dir_ + planted;
                break;
        }
        RigRun run = rig_run(rig_target(RIG_PROBE_PATH, RIG_LIBRARY_PATH, RIG_EMULATOR), dir_,
                             calls, bound_seconds, nullptr, rig_dir_);
        // The ends may be closed only after the run: the /proc entry the link points to vanishes
        // with the descriptor.
        for (const int end : pipe_ends) {
            if (end >= 0) {
                close(end);
            }
        }
        out_ = run.out;
        return run;
    }
};

// Each directive, and the calls it must change. Calls outside the redirected
// paths never count.
TEST_F(Rig, DirectivesShapeTheCalls) {
    const std::string a = std::string(kData) + "a";
    const std::string old = std::string(kData) + "old";
    struct Case {
        const char *what;
        // The text of rig.conf; an empty one leaves the file out.
        const char *conf;
        // One flat argument list for the probe: each call's name is followed by its own arguments.
        // {"open", a, "w", "write", "ab"} is two calls.
        std::vector<std::string> calls;
        // The probe's whole output, compared exactly, so a call that is missing or one too many
        // fails the case as well.
        const char *out;
    };
    // Clock results follow from the sleeps, given in microseconds: from 5000 ns, a sleep of 10
    // adds 10000 and work_ns 7, giving 15007, and a sleep of 3 gives 18014. With the stall, 15000
    // becomes 15000 + 10000 + 900 = 25900. With data_space 5, "abc" takes 3 bytes, "defg" gets the
    // 2 that are left and "h" fails with ENOSPC, while /dev/null is not counted. Node roles go by
    // order of opening, so event3, opened first, is given the first name.
    const Case cases[] = {
        {"no rig.conf: every call succeeds",
         "",
         {"open", a, "w", "write", "ab", "fsync", "close", "rename", a, old, "mkdir", a},
         "open ok\nwrite 2\nfsync 0\nclose 0\nrename 0\nmkdir 0\n"},
        {"first fsync fails, the second succeeds",
         "fail fsync 1 EIO\n",
         {"open", a, "w", "write", "ab", "fsync", "fsync", "close"},
         "open ok\nwrite 2\nfsync -1 EIO\nfsync 0\nclose 0\n"},
        {"every writing open fails, reading ones and other paths do not",
         "fail openw 0 EACCES\n",
         {"open", old, "r", "open", a, "w", "fopen", old, "r", "fopen", a, "w", "fopen", old, "a+",
          "open", "/dev/null", "w"},
         "open ok\nopen -1 EACCES\nfopen ok\nfopen -1 EACCES\nfopen -1 EACCES\nopen ok\n"},
        {"open counts every open and fopen",
         "fail open 2 ENOENT\n",
         {"open", old, "r", "fopen", old, "r", "open", a, "w"},
         "open ok\nfopen -1 ENOENT\nopen ok\n"},
        {"first read fails",
         "fail read 1 EIO\n",
         {"open", old, "r", "read", "read"},
         "open ok\nread -1 EIO\nread 3\n"},
        {"a failing close still releases the descriptor",
         "fail close 1 EIO\n",
         {"open", a, "w", "close", "write", "ab"},
         "open ok\nclose -1 EIO\nwrite -1 EBADF\n"},
        {"several rules, each on its own operation",
         "fail write 0 ENOSPC\nfail rename 1 EROFS\nfail mkdir 2 EEXIST\n",
         {"open", a, "w", "write", "ab", "write", "c", "rename", a, old, "rename", a, old, "mkdir",
          a + "d", "mkdir", a + "e"},
         "open ok\nwrite -1 ENOSPC\nwrite -1 ENOSPC\nrename -1 EROFS\nrename 0\nmkdir 0\n"
         "mkdir -1 EEXIST\n"},
        {"rules for different calls of one operation",
         "fail write 1 EIO\nfail write 3 EDQUOT\n",
         {"open", a, "w", "write", "a", "write", "b", "write", "c", "write", "d"},
         "open ok\nwrite -1 EIO\nwrite 1\nwrite -1 EDQUOT\nwrite 1\n"},
        {"comments and blank lines",
         "# the first write fails\n\n   \nfail write 1 EIO   # and only that one\n",
         {"open", a, "w", "write", "ab", "write", "ab"},
         "open ok\nwrite -1 EIO\nwrite 2\n"},
        {"node roles in the order nodes are opened",
         "nodes sensors !noname !noopen\n",
         {"node", "/dev/input/event3", "node", "/dev/input/event2", "node", "/dev/input/event1",
          "node", "/dev/input/event0"},
         "node sensors\nnode -1 ENOTTY\nnode -1 EACCES\nnode -1 ENOTTY\n"},
        {"data space: a write writes what fits, the next none",
         "data_space 5\n",
         {"open", a, "w", "write", "abc", "write", "defg", "write", "h", "open", "/dev/null", "w",
          "write", "ijk"},
         "open ok\nwrite 3\nwrite 2\nwrite -1 ENOSPC\nopen ok\nwrite 3\n"},
        {"unplugged from the second cycle: every node query fails with ENODEV",
         "nodes sensors sensors\nunplug_at 2\n",
         {"node", "/dev/input/event0", "axes", "sleep", "10", "axes", "node", "/dev/input/event1"},
         "node sensors\naxes 0 0 1024 300 400 500 0 0 0\naxes x x x x x x x x x\nnode -1 ENODEV\n"},
        {"plugged back in: nodes opened since answer, the old descriptor stays dead",
         "nodes sensors\nunplug_at 2\nreplug_at 3\n",
         {"node", "/dev/input/event0", "sleep", "10", "axes", "node", "/dev/input/event0", "sleep",
          "10", "axes", "scan", "node", "/dev/input/event0", "axes"},
         "node sensors\naxes x x x x x x x x x\nnode -1 ENODEV\naxes x x x x x x x x x\nscan "
         "0\nnode sensors\naxes 0 0 1024 300 400 500 0 0 0\n"},
        {"each scan of /dev/input hands out the names from the first",
         "nodes other sensors\n",
         {"node", "/dev/input/event0", "node", "/dev/input/event1", "node", "/dev/input/event0",
          "scan", "node", "/dev/input/event0", "node", "/dev/input/event1"},
         "node other\nnode sensors\nnode -1 ENOTTY\nscan 0\nnode other\nnode sensors\n"},
        {"no report device", "no_report_device\n", {"report"}, "report -1 ENOENT\n"},
        {"report device", "", {"report"}, "report ok\n"},
        {"clock from start_ns, advanced by each sleep and work_ns",
         "start_ns 5000\nwork_ns 7\n",
         {"clock", "sleep", "10", "clock", "sleep", "3", "clock"},
         "clock 5000\nclock 15007\nclock 18014\n"},
        {"a stall: the sleep ending cycle 2 returns late",
         "start_ns 5000\nstall_at 2 900\n",
         {"clock", "sleep", "10", "clock", "sleep", "10", "clock"},
         "clock 5000\nclock 15000\nclock 25900\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Three lines allow a case two sleeps; a third would end the last cycle and stop the
        // process before its remaining calls. There are four nodes because the case on node roles
        // opens event0 to event3.
        const RigRun run = Probe(c.conf, lines(3, kStill), c.calls, 4);
        // The probe returns 2 for a call it does not know or one short of arguments, so this also
        // catches a mistyped case.
        EXPECT_EQ(run.exit_status, 0) << run.log;
        EXPECT_EQ(out_, c.out);
    }
}

// A rig library the loader would not preload (a space or a colon in its path,
// where LD_PRELOAD is split, or a file it cannot load): the program never runs,
// so it touches no real path, and the run says why at once.
TEST_F(Rig, RunsNothingWhenThePreloadWouldNotTake) {
    const std::string lib_dir =
        std::string(RIG_LIBRARY_PATH).substr(0, std::string(RIG_LIBRARY_PATH).rfind('/'));
    // The presence program is taken from the real library's own folder, and each case links it in
    // beside its candidate library under the same name.
    const std::string presence = lib_dir + "/" RIG_PRESENCE_PROGRAM;
    struct Case {
        const char *folder;  // below a fresh directory: a link to the library, or not one
        bool real_library;
        // A part of the log that tells the reasons apart: a path LD_PRELOAD would split, or a file
        // the loader cannot load.
        const char *named;
    };
    const Case cases[] = {
        {"with space", true, "holds a space or a colon"},
        {"with:colon", true, "holds a space or a colon"},
        {"not-a-library", false, "was not preloaded into"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.folder);
        const std::string work = rig_new_dir(RIG_WORK_DIR, "preload", 0);
        ASSERT_FALSE(work.empty());
        dirs_.push_back(work);
        const std::string folder = work + "/" + c.folder;
        ASSERT_EQ(mkdir(folder.c_str(), 0777), 0);
        // The file name is the same in each case, so a case differs only in its folder's name and
        // in what the file is.
        const std::string library = folder + "/librig.so";
        if (c.real_library) {
            // A link to the real library, so that only the character in the path can be the reason
            // for the refusal.
            ASSERT_EQ(symlink(RIG_LIBRARY_PATH, library.c_str()), 0);
        } else {
            ASSERT_TRUE(rig_write_text(library, "not an ELF file\n"));
        }
        ASSERT_EQ(symlink(presence.c_str(), (folder + "/" RIG_PRESENCE_PROGRAM).c_str()), 0);
        const std::string touched = work + "/touched";  // a real path: the rig redirects none
        // Opening with "w" creates the file, so if the probe ran at all, with or without the rig,
        // it would leave "touched" behind.
        const RigRun run = rig_run(rig_target(RIG_PROBE_PATH, library, RIG_EMULATOR), work,
                                   {"open", touched, "w"}, kRefusalBoundSeconds);
        EXPECT_TRUE(run.preload_refused);
        EXPECT_NE(run.exit_status, 0);
        EXPECT_NE(run.log.find(c.named), std::string::npos) << run.log;
        EXPECT_FALSE(rig_exists(touched));
    }
}

// A program that ignores LD_PRELOAD (ldconfig is linked statically) leaves no
// mark of the rig's start: the run says it ran without the rig.
TEST_F(Rig, ARunWithoutTheRigsMarkIsReported) {
    constexpr char kStaticProgram[] = "/sbin/ldconfig";
    const std::string work = rig_new_dir(RIG_WORK_DIR, "unmarked", 0);
    ASSERT_FALSE(work.empty());
    dirs_.push_back(work);
    const RigRun run = rig_run(rig_target(kStaticProgram, RIG_LIBRARY_PATH, RIG_EMULATOR), work,
                               {"--version"}, kRefusalBoundSeconds);
    // The flag is set here too, although this program did run; the words in the log separate this
    // from a run that was never started.
    EXPECT_TRUE(run.preload_refused);
    EXPECT_NE(run.log.find("ran without the rig"), std::string::npos) << run.log;
}

// The open is operation 1, the write 2 and the fsync 3, so the process dies before the fsync
// prints anything. The first two lines survive SIGKILL because the probe flushes its output after
// each call. data_ops is 3, not 2: the operation the process was stopped at is counted.
TEST_F(Rig, KillAtStopsBeforeThatOperation) {
    const std::string a = std::string(kData) + "a";
    const RigRun run = Probe("kill_at 3\n", "", {"open", a, "w", "write", "ab", "fsync", "close"});
    EXPECT_EQ(run.signal, SIGKILL);
    EXPECT_EQ(out_, "open ok\nwrite 2\n");
    EXPECT_EQ(run.stats.at("data_ops"), 3);
}

// The op log: one line per data-file operation with its result or -errno.
TEST_F(Rig, OperationLog) {
    const std::string a = std::string(kData) + "a";
    const RigRun run = Probe("fail fsync 1 EIO\n", "",
                             {"open", a, "w", "write", "ab", "fsync", "close", "rename", a,
                              std::string(kData) + "b", "access", a, "unlink", a});
    ASSERT_EQ(run.exit_status, 0) << run.log;
    // An ASSERT, since the lines below index into the log. The seven calls give seven lines; the
    // first, for the open, is covered by this count alone.
    ASSERT_EQ(run.oplog.size(), 7u);
    EXPECT_EQ(run.oplog[1], "write a ab = 2");
    // Results are raw numbers: a count or 0 on success, otherwise the negated errno, here -5 for
    // EIO. Files are named without their directory.
    EXPECT_EQ(run.oplog[2], "fsync a = -5");
    EXPECT_EQ(run.oplog[3], "close a = 0");
    EXPECT_EQ(run.oplog[4], "rename a b = 0");
    // By now the rename has moved "a" to "b", so access and unlink both find nothing: -2 is
    // ENOENT.
    EXPECT_EQ(run.oplog[5], "access a = -2");
    EXPECT_EQ(run.oplog[6], "unlink a = -2");
}

// The platform log calls: recorded one line each, whatever the text holds, and
// passed on to the platform's log library, which writes its own line.
TEST_F(Rig, LogCallsAreRecordedAndPassedOn) {
    // The doubled backslashes reach the probe as a backslash and a letter, which it turns into a
    // real newline or tab before logging. In "back\\slash" the backslash is followed by s, so it
    // stays a backslash.
    const RigRun run = Probe("", "",
                             {"log", "6", "Sensors_daemon", "Open error", "log", "3", "t",
                              "two\\nlines\\n", "log", "6", "tag", "a\\tb back\\slash"});
    ASSERT_EQ(run.exit_status, 0) << run.log;
    // A newline in the text is recorded as \n, which keeps each call on one line, and a real
    // backslash is doubled so that it cannot be mistaken for such an escape. The newline that ends
    // each expected line is the record's own.
    EXPECT_EQ(run.logged,
              "6 Sensors_daemon: Open error\n"
              "3 t: two\\nlines\\n\n"
              "6 tag: a\\tb back\\\\slash\n");
    EXPECT_NE(run.log.find("Open error"), std::string::npos) << run.log;
}

// Stream lines and the axis queries and clock they answer.
TEST_F(Rig, StreamAnswersTheCycles) {
    // Three cycles need only two sleeps. A third would end the last cycle and stop the process, so
    // the probe returns by itself with status 0. Each sleep is 10000 us, which moves a clock
    // without stamps on by 10000000 ns.
    const std::vector<std::string> three_cycles = {"node",  "/dev/input/event0",
                                                   "clock", "axes",
                                                   "sleep", "10000",
                                                   "clock", "axes",
                                                   "sleep", "10000",
                                                   "clock", "axes"};
    struct Case {
        const char *what;
        const char *conf;
        const char *stream;
        const char *out;
    };
    // In the wrap case, the step from 2147483647 to -2147483640 taken modulo 2^32 is 2147483656 -
    // 2147483647 = 9 ms, so the clock goes on to 2147483656 ms. A first stamp of -5 is read as
    // 4294967291; the later stamps -4 and 0 add 1 and 4 ms, and the clock passes 2^32 rather than
    // starting again at 0. In the case of stamps 1000, 1010 and 1047 the last step is 37 ms
    // although the probe slept 10.
    const Case cases[] = {
        {"values, failing axes, comments", "",
         "# accel mag gyro\n1 2 3 4 5 6 7 8 9\n\nx 2 x 4 x 6 x 8 x # every other fails\n"
         "-2147483648 2147483647 0 0 0 0 0 0 -1\n",
         "node -1 ENOTTY\nclock 0\naxes 1 2 3 4 5 6 7 8 9\nclock 10000000\naxes x 2 x 4 x 6 x 8 x\n"
         "clock 20000000\naxes -2147483648 2147483647 0 0 0 0 0 0 -1\n"},
        {"time stamps are the clock, whatever the sleeps", "nodes sensors\n",
         "@1000 1 0 0 0 0 0 0 0 0\n@1010 2 0 0 0 0 0 0 0 0\n@1047 3 0 0 0 0 0 0 0 0\n",
         "node sensors\nclock 1000000000\naxes 1 0 0 0 0 0 0 0 0\nclock 1010000000\naxes 2 0 0 0 0 "
         "0 0 0 0\n"
         "clock 1047000000\naxes 3 0 0 0 0 0 0 0 0\n"},
        {"equal stamps", "",
         "# recorded\n@7 0 0 0 0 0 0 0 0 0\n@7 0 0 0 0 0 0 0 0 0\n@8 0 0 0 0 0 0 0 0 0\n",
         "node -1 ENOTTY\nclock 7000000\naxes 0 0 0 0 0 0 0 0 0\nclock 7000000\naxes 0 0 0 0 0 0 0 "
         "0 0\n"
         "clock 8000000\naxes 0 0 0 0 0 0 0 0 0\n"},
        {"stamps across the 32-bit millisecond wrap", "",
         "@2147483646 0 0 0 0 0 0 0 0 0\n@2147483647 0 0 0 0 0 0 0 0 0\n"
         "@-2147483640 0 0 0 0 0 0 0 0 0\n",
         "node -1 ENOTTY\nclock 2147483646000000\naxes 0 0 0 0 0 0 0 0 0\nclock 2147483647000000\n"
         "axes 0 0 0 0 0 0 0 0 0\nclock 2147483656000000\naxes 0 0 0 0 0 0 0 0 0\n"},
        {"a negative first stamp is the low half of the millisecond count", "",
         "@-5 0 0 0 0 0 0 0 0 0\n@-4 0 0 0 0 0 0 0 0 0\n@0 0 0 0 0 0 0 0 0 0\n",
         "node -1 ENOTTY\nclock 4294967291000000\naxes 0 0 0 0 0 0 0 0 0\nclock 4294967292000000\n"
         "axes 0 0 0 0 0 0 0 0 0\nclock 4294967296000000\naxes 0 0 0 0 0 0 0 0 0\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const RigRun run = Probe(c.conf, c.stream, three_cycles);
        EXPECT_EQ(run.exit_status, 0) << run.log;
        EXPECT_EQ(out_, c.out);
        // Cycles are counted when a sleep ends them: the third was begun but not ended.
        EXPECT_EQ(run.stats.at("cycles"), 2);
    }
}

// signal_at as late as it can come: in the sleep that ends the last cycle.
TEST_F(Rig, SignalAtTheLastCycleIsRaised) {
    struct Case {
        const char *what;
        const char *conf;
        // With 0 there is no stream file, and the run has a single cycle that its first sleep
        // ends.
        int stream_lines;
        std::vector<std::string> calls;
        int signal;
    };
    // Each case sleeps as many times as the number given to signal_at, so its last sleep is also
    // the one that would stop the process with status 0. The signal has to win there.
    const Case cases[] = {
        {"the stream's last line",
         "signal_at 2 SIGTERM\n",
         2,
         {"sleep", "1", "sleep", "1"},
         SIGTERM},
        {"the one cycle without a stream", "signal_at 1 SIGINT\n", 0, {"sleep", "1"}, SIGINT},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const RigRun run = Probe(c.conf, lines(c.stream_lines, kStill), c.calls);
        EXPECT_EQ(run.signal, c.signal) << run.log;
    }
}

// The sleep that ends the last line's cycle stops the process with status 0.
TEST_F(Rig, StreamEndStopsTheProcess) {
    // Each sleep of 1 us adds 1000 ns. The first ends cycle 1, and the clock reads 1000; the
    // second ends the last cycle and never returns, so the second "clock" prints nothing. The
    // stats still include that sleep: two cycles and 2000 ns.
    const RigRun run = Probe("", lines(2, kStill), {"sleep", "1", "clock", "sleep", "1", "clock"});
    EXPECT_EQ(run.exit_status, 0);
    EXPECT_EQ(out_, "clock 1000\n");
    EXPECT_EQ(run.stats.at("cycles"), 2);
    EXPECT_EQ(run.stats.at("clock_ns"), 2000);
}

// Counts from 1 and puts the number between prefix and suffix: many(" n", 3, "") gives " n1 n2
// n3". The numbers make each fail rule name a different call, so a long list meets the table's
// limit and not the refusal of a second rule for the same call.
std::string many(const char *prefix, int count, const char *suffix) {
    std::string text;
    for (int i = 1; i <= count; ++i) {
        text += prefix + std::to_string(i) + suffix;
    }
    return text;
}

// What the rig cannot use stops the probe before its first call, naming the
// file, the line and the word.
TEST_F(Rig, RefusesWhatItCannotUse) {
    // Two good lines for the cases whose fault lies in rig.conf. The count matters too: signal_at
    // 3 is refused because the stream ends at cycle 2.
    const std::string still = lines(2, kStill);
    // Two good lines with stamps, for the directives that may not be combined with stamps and for
    // a stream that drops its stamps halfway.
    const std::string stamped = "@10 " + std::string(kStill) + "\n@20 " + kStill + "\n";
    // One character more than a name may have, as the table's size includes the closing NUL. The
    // message quotes only the part that fits, hence the shortened word in that case.
    const std::string long_name(RIG_NODE_NAME_BYTES, 'n');
    const Refusal cases[] = {
        {"misspelt fault operation", "fail fsyncc 1 EIO\n", still, RIG_CONF_FILE, 1, "fsyncc"},
        {"unknown errno name", "nodes sensors\nfail write 1 EIOO\n", still, RIG_CONF_FILE, 2,
         "EIOO"},
        {"number with trailing characters", "start_ns 12x\n", still, RIG_CONF_FILE, 1, "12x"},
        {"negative start", "start_ns -1\n", still, RIG_CONF_FILE, 1, "-1"},
        {"fraction", "work_ns 1.5\n", still, RIG_CONF_FILE, 1, "1.5"},
        {"plus sign", "work_ns +5\n", still, RIG_CONF_FILE, 1, "+5"},
        {"number beyond int64", "start_ns 9223372036854775808\n", still, RIG_CONF_FILE, 1,
         "9223372036854775808"},
        {"kill_at 0", "kill_at 0\n", still, RIG_CONF_FILE, 1, "0"},
        {"signal_at 0", "signal_at 0 SIGTERM\n", still, RIG_CONF_FILE, 1, "0"},
        {"signal_at another signal", "signal_at 2 SIGHUP\n", still, RIG_CONF_FILE, 1, "SIGHUP"},
        {"unplug_at 0", "unplug_at 0\n", still, RIG_CONF_FILE, 1, "0"},
        {"replug_at without unplug_at", "replug_at 2\n", still, RIG_CONF_FILE, 1, "2"},
        {"replug_at at the unplug", "unplug_at 2\nreplug_at 2\n", still, RIG_CONF_FILE, 2, "2"},
        {"replug_at before the unplug", "replug_at 2\nunplug_at 3\n", still, RIG_CONF_FILE, 1, "2"},
        {"negative data space", "data_space -1\n", still, RIG_CONF_FILE, 1, "-1"},
        {"misspelt directive", "# faults\nfial write 1 EIO\n", still, RIG_CONF_FILE, 2, "fial"},
        {"directive in capitals", "NODES sensors\n", still, RIG_CONF_FILE, 1, "NODES"},
        {"fail without its errno", "fail write 1\n", still, RIG_CONF_FILE, 1, "(missing)"},
        {"fail with a word for N", "fail write one EIO\n", still, RIG_CONF_FILE, 1, "one"},
        {"word after a directive", "fail write 1 EIO now\n", still, RIG_CONF_FILE, 1, "now"},
        {"argument to a flag", "no_report_device please\n", still, RIG_CONF_FILE, 1, "please"},
        {"unknown node behaviour", "nodes sensors !nonmae\n", still, RIG_CONF_FILE, 1, "!nonmae"},
        {"start_ns twice", "start_ns 1\nstart_ns 2\n", still, RIG_CONF_FILE, 2, "start_ns"},
        {"rule after one taking every call", "fail write 0 EIO\nfail write 3 ENOSPC\n", still,
         RIG_CONF_FILE, 2, "write"},
        {"rule for the same call", "fail open 2 EIO\nfail open 2 ENOSPC\n", still, RIG_CONF_FILE, 2,
         "open"},
        {"more fail rules than the table holds", many("fail write ", RIG_MAX_FAULTS + 1, " EIO\n"),
         still, RIG_CONF_FILE, RIG_MAX_FAULTS + 1, "write"},
        {"more nodes than the table holds", "nodes" + many(" n", RIG_MAX_NODES + 1, "") + "\n",
         still, RIG_CONF_FILE, 1, "n" + std::to_string(RIG_MAX_NODES + 1)},
        {"node name too long", "nodes " + long_name + "\n", still, RIG_CONF_FILE, 1,
         long_name.substr(0, RIG_NODE_NAME_BYTES - 1)},
        {"rig.conf too large", std::string(70000, '#') + "\n", still, RIG_CONF_FILE, 0, ""},
        {"eight values", "", "1 2 3 4 5 6 7 8 9\n1 2 3 4 5 6 7 8\n", RIG_STREAM_FILE, 2, ""},
        {"ten values", "", "# header\n1 2 3 4 5 6 7 8 9 10\n", RIG_STREAM_FILE, 2, "10"},
        {"value with trailing characters", "", "1 2 3 4 5 6 7 8 9x\n", RIG_STREAM_FILE, 1, "9x"},
        {"value beyond int32", "", "1 2 3 4 5 6 7 8 2147483648\n", RIG_STREAM_FILE, 1,
         "2147483648"},
        {"NUL byte", "", std::string(kNulLine, sizeof(kNulLine) - 1), RIG_STREAM_FILE, 1, "3"},
        {"failing axis in capitals", "", "1 2 3 X 5 6 7 8 9\n", RIG_STREAM_FILE, 1, "X"},
        {"stamp after unstamped lines", "", still + "@30 " + kStill + "\n", RIG_STREAM_FILE, 3,
         "@30"},
        {"no stamp after stamped lines", "", stamped + kStill + "\n", RIG_STREAM_FILE, 3, "0"},
        {"stamp going back by 1 ms", "", "@20 " + std::string(kStill) + "\n@19 " + kStill + "\n",
         RIG_STREAM_FILE, 2, "@19"},
        {"stamp with trailing characters", "", "@1x " + std::string(kStill) + "\n", RIG_STREAM_FILE,
         1, "@1x"},
        {"stamp without digits", "", "@ " + std::string(kStill) + "\n", RIG_STREAM_FILE, 1, "@"},
        {"stamp beyond int32", "", "@2147483648 " + std::string(kStill) + "\n", RIG_STREAM_FILE, 1,
         "@2147483648"},
        {"stamp alone", "", "@10\n", RIG_STREAM_FILE, 1, ""},
        {"start_ns with stamps", "start_ns 5\n", stamped, RIG_CONF_FILE, 1, "start_ns"},
        {"work_ns with stamps", "nodes sensors\nwork_ns 0\n", stamped, RIG_CONF_FILE, 2, "work_ns"},
        {"stall_at with stamps", "stall_at 1 5\n", stamped, RIG_CONF_FILE, 1, "stall_at"},
        {"stall_at of no time", "stall_at 1 0\n", still, RIG_CONF_FILE, 1, "0"},
        {"signal_at after the last line", "nodes sensors\nsignal_at 3 SIGTERM\n", still,
         RIG_CONF_FILE, 2, "3"},
        {"signal_at after the one cycle of no stream", "signal_at 2 SIGINT\n", "", RIG_CONF_FILE, 1,
         "2"},
        {"stream a FIFO", "", "", RIG_STREAM_FILE, 0, "FIFO or pipe", Plant::kFifo},
        {"stream a link to /dev/zero", "", "", RIG_STREAM_FILE, 0, "character device",
         Plant::kDevZero},
        {"stream a pipe", "", "", RIG_STREAM_FILE, 0, "FIFO or pipe", Plant::kPipe},
        {"rig.conf a FIFO", "", still, RIG_CONF_FILE, 0, "FIFO or pipe", Plant::kFifo},
        {"rig.conf a link to /dev/zero", "", still, RIG_CONF_FILE, 0, "character device",
         Plant::kDevZero},
        {"RIG_DIR missing", "", "", nullptr, 0, "", Plant::kNoDir},
    };
    for (const Refusal &c : cases) {
        SCOPED_TRACE(c.what);
        const RigRun run = ProbeRefusal(c);
        // A rig that opened the FIFO or read the pipe and waited would show up here, when the run
        // reaches its bound.
        EXPECT_FALSE(run.timed_out);
        EXPECT_EQ(run.exit_status, RIG_EXIT_REFUSED);
        EXPECT_EQ(out_, "");  // stopped before the program's first call
        // Built from rig_dir_, not dir_, because the message must name the directory the process
        // was given, even one that does not exist.
        std::string place =
            "rig: " + rig_dir_ + (c.file != nullptr ? "/" + std::string(c.file) : "");
        if (c.line > 0) {
            place += ":" + std::to_string(c.line);
        }
        EXPECT_EQ(run.log.rfind(place + ": ", 0), 0u) << run.log;
        if (!c.word.empty()) {
            // The pattern takes in the quotes and the newline, so the word must be whole and must
            // end the message: '12' would not pass for '12x'.
            EXPECT_NE(run.log.find(" '" + c.word + "'\n"), std::string::npos) << run.log;
        }
        // The first newline must be the last character, so the refusal is exactly one line and
        // nothing follows it.
        EXPECT_EQ(run.log.find('\n'), run.log.size() - 1) << "one line: " << run.log;
    }
}

// Pins the whole text of one message, where the table above checks only its place and its quoted
// word. There is no stream here, and the faulty directive is refused all the same.
TEST_F(Rig, RefusalMessage) {
    const RigRun run = Probe("nodes sensors\nfail fsyncc 1 EIO\n", "", {"clock"});
    EXPECT_EQ(run.exit_status, RIG_EXIT_REFUSED);
    EXPECT_EQ(run.log, "rig: " + dir_ + "/rig.conf:2: unknown fault operation 'fsyncc'\n");
}

}  // namespace

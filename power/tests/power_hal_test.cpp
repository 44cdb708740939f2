// The module driven through HMI against the fake cpufreq tree.
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <pthread.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "module_harness.h"

namespace {

using Lines = std::vector<std::string>;

constexpr int kHintInteraction = 2;
constexpr int kHintBoost = 16;
// Generous bound for a call that must not block; reached only when it does.
constexpr auto kNoBlockTimeout = std::chrono::seconds(20);
// Between looks for a descriptor that the module is about to open.
constexpr auto kDescriptorPollInterval = std::chrono::milliseconds(1);
constexpr int kMaxDescriptors = 4096;  // descriptor numbers searched

const Lines kOndemandTunables = {
    "ondemand/sampling_rate=50000",    "ondemand/up_threshold=90",      "ondemand/io_is_busy=1",
    "ondemand/sampling_down_factor=4", "ondemand/down_differential=10",
};
const Lines kInteractiveTunables = {
    "interactive/timer_rate=30000",
    "interactive/min_sample_time=90000",
    "interactive/io_is_busy=1",
    "interactive/hispeed_freq=1026000",
    "interactive/above_hispeed_delay=30000",
};

std::string Opened(const std::string &name) {
    return "3/Tessel PowerHAL: Opened " + name + " boostpulse interface";
}
std::string Error(const std::string &text) {
    return "6/Tessel PowerHAL: " + text;
}

// ---------------------------------------------------------------------------
// init: the governor name and the tunables written for it.

// Shows a governor file's content with its line ends visible.
std::string Shown(const char *text) {
    std::string out;
    for (const char *p = text; *p != '\0'; ++p) {
        out += *p == '\n'   ? std::string("\\n")
               : *p == '\r' ? std::string("\\r")
                            : std::string(1, *p);
    }
    return "\"" + out + "\"";
}

struct InitCase {
    const char *governor_file;
    const Lines *writes;  // null: nothing written
    friend void PrintTo(const InitCase &c, std::ostream *os) { *os << Shown(c.governor_file); }
};

class PowerInitTest : public PowerModuleTest, public ::testing::WithParamInterface<InitCase> {};

TEST_P(PowerInitTest, WritesTheTunablesOfTheGovernorRead) {
    tree_.SetGovernor(GetParam().governor_file);
    const Lines log = Logged([&] { module_.Init(); });
    EXPECT_EQ(log, Lines{});
    EXPECT_EQ(tree_.TakeWrites(), GetParam().writes != nullptr ? *GetParam().writes : Lines{});
}

INSTANTIATE_TEST_SUITE_P(
    Governors, PowerInitTest,
    ::testing::Values(InitCase{"interactive\n", &kInteractiveTunables},
                      InitCase{"ondemand\n", &kOndemandTunables},
                      InitCase{"ondemand", &kOndemandTunables},
                      InitCase{"ondemand\r\n\n", &kOndemandTunables},
                      // Only the beginning of the name counts.
                      InitCase{"ondemandplus\n", &kOndemandTunables},
                      InitCase{"interactive_v2\r\n", &kInteractiveTunables},
                      // Cut to 19 characters, still an interactive name.
                      InitCase{"interactive_governor_with_a_long_name\n", &kInteractiveTunables},
                      InitCase{"performance\n", nullptr}, InitCase{"ondeman\n", nullptr},
                      InitCase{"Ondemand\n", nullptr}, InitCase{"xinteractive\n", nullptr},
                      InitCase{"\n", nullptr}, InitCase{"", nullptr}));

// ---------------------------------------------------------------------------
// setInteractive: the sampling or timer rate of the governor read at init.

struct InteractiveCase {
    const char *governor_file;
    int on;
    Lines writes;
    friend void PrintTo(const InteractiveCase &c, std::ostream *os) {
        *os << Shown(c.governor_file) << " on=" << c.on;
    }
};

class PowerSetInteractiveTest : public PowerModuleTest,
                                public ::testing::WithParamInterface<InteractiveCase> {};

TEST_P(PowerSetInteractiveTest, WritesTheRateForTheState) {
    tree_.SetGovernor(GetParam().governor_file);
    module_.Init();
    tree_.TakeWrites();
    const Lines log = Logged([&] { module_.SetInteractive(GetParam().on); });
    EXPECT_EQ(log, Lines{});
    EXPECT_EQ(tree_.TakeWrites(), GetParam().writes);
}

INSTANTIATE_TEST_SUITE_P(
    States, PowerSetInteractiveTest,
    ::testing::Values(InteractiveCase{"ondemand\n", 0, {"ondemand/sampling_rate=500000"}},
                      InteractiveCase{"ondemand\n", 1, {"ondemand/sampling_rate=50000"}},
                      InteractiveCase{"ondemand\n", -3, {"ondemand/sampling_rate=50000"}},
                      InteractiveCase{"interactive\n", 0, {"interactive/timer_rate=500000"}},
                      InteractiveCase{"interactive\n", 1, {"interactive/timer_rate=30000"}},
                      InteractiveCase{"performance\n", 0, {}},
                      InteractiveCase{"performance\n", 1, {}}));

TEST_F(PowerModuleTest, SetInteractiveActsOnTheGovernorAsLastRead) {
    tree_.SetGovernor("ondemand\n");
    module_.Init();
    tree_.SetGovernor("interactive\n");
    tree_.TakeWrites();
    module_.SetInteractive(0);
    EXPECT_EQ(tree_.TakeWrites(), Lines{"ondemand/sampling_rate=500000"});
}

// ---------------------------------------------------------------------------
// powerHint: the pulse value.

struct PulseCase {
    int hint;
    intptr_t data;
    const char *pulse;
    friend void PrintTo(const PulseCase &c, std::ostream *os) {
        *os << "hint " << c.hint << " data " << c.data;
    }
};

class PowerPulseValueTest : public PowerModuleTest,
                            public ::testing::WithParamInterface<PulseCase> {};

TEST_P(PowerPulseValueTest, WritesTheDataAsDecimal) {
    tree_.SetGovernor("interactive\n");
    module_.Init();
    module_.Hint(GetParam().hint, GetParam().data);
    EXPECT_EQ(tree_.Read("interactive/boostpulse"), GetParam().pulse);
    EXPECT_EQ(tree_.Read("ondemand/boostpulse"), "");
    EXPECT_GE(module_.hmi()->boostpulse_fd, 0);
}

INSTANTIATE_TEST_SUITE_P(Hints, PowerPulseValueTest,
                         ::testing::Values(PulseCase{kHintInteraction, 0, "1"},
                                           PulseCase{kHintBoost, 250, "250"},
                                           PulseCase{kHintBoost, 0, "1"},
                                           PulseCase{kHintInteraction, 1, "1"},
                                           PulseCase{kHintInteraction, 1234567, "1234567"},
                                           PulseCase{kHintBoost, -40, "-40"}));

// Hints other than 2 and 16 return at once: no file, no log, no lock.
class PowerIgnoredHintTest : public PowerModuleTest, public ::testing::WithParamInterface<int> {};

TEST_P(PowerIgnoredHintTest, DoesNothingAndTakesNoLock) {
    tree_.SetGovernor("ondemand\n");
    module_.Init();
    tree_.TakeWrites();
    pthread_mutex_lock(&module_.hmi()->lock);
    LogCapture capture;
    std::packaged_task<void()> call([&] { module_.Hint(GetParam(), 250); });
    std::future<void> done = call.get_future();
    std::thread caller(std::move(call));
    const bool returned = done.wait_for(kNoBlockTimeout) == std::future_status::ready;
    pthread_mutex_unlock(&module_.hmi()->lock);
    caller.join();
    EXPECT_TRUE(returned) << "hint " << GetParam() << " waited for the module lock";
    EXPECT_EQ(capture.Lines(), Lines{});
    EXPECT_EQ(tree_.TakeWrites(), Lines{});
    EXPECT_EQ(tree_.Read("ondemand/boostpulse"), "");
    EXPECT_EQ(module_.hmi()->boostpulse_fd, -1);
    EXPECT_EQ(module_.hmi()->boostpulse_warned, 0);
}

INSTANTIATE_TEST_SUITE_P(Hints, PowerIgnoredHintTest, ::testing::Values(0, 1, 3, 4, 15, 17, 1000));

// ---------------------------------------------------------------------------
// The boostpulse file: opened by the first accepted hint, kept open after.

struct OpenCase {
    const char *governor_file;
    const char *dir;
    const char *logged_name;
    const Lines *tunables;
    friend void PrintTo(const OpenCase &c, std::ostream *os) { *os << Shown(c.governor_file); }
};

class PowerFirstHintTest : public PowerModuleTest,
                           public ::testing::WithParamInterface<OpenCase> {};

TEST_P(PowerFirstHintTest, OpensReappliesTunablesThenOnlyPulses) {
    const OpenCase &c = GetParam();
    const std::string pulse_file = std::string(c.dir) + "/boostpulse";
    tree_.SetGovernor(c.governor_file);
    module_.Init();
    tree_.TakeWrites();

    EXPECT_EQ(Logged([&] { module_.Hint(kHintInteraction, 0); }), Lines{Opened(c.logged_name)});
    EXPECT_EQ(tree_.TakeWrites(), *c.tunables);
    EXPECT_EQ(tree_.Read(pulse_file), "1");
    EXPECT_GE(module_.hmi()->boostpulse_fd, 0);

    EXPECT_EQ(Logged([&] { module_.Hint(kHintBoost, 250); }), Lines{});
    EXPECT_EQ(tree_.TakeWrites(), Lines{});
    EXPECT_EQ(tree_.Read(pulse_file), "1250");
    EXPECT_EQ(module_.hmi()->boostpulse_warned, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Governors, PowerFirstHintTest,
    ::testing::Values(OpenCase{"ondemand\n", "ondemand", "ondemand", &kOndemandTunables},
                      OpenCase{"interactive\r\n", "interactive", "interactive",
                               &kInteractiveTunables},
                      OpenCase{"interactive_governor_with_a_long_name\n", "interactive",
                               "interactive_governo", &kInteractiveTunables}));

// ---------------------------------------------------------------------------
// Every file the module opens is close-on-exec, so no descriptor (above all
// the boostpulse file, kept open) leaks into programs that the loading process
// starts. In each row a FIFO stands in for one file: the module's read waits
// for data, or its write for room, with the descriptor open, while the test
// looks at the descriptor's flags; then the test lets the call finish.

struct DescriptorCase {
    const char *name;
    const char *governor_file;
    const char *fifo;  // under cpufreq/; null: the governor file itself
    bool init_first;   // init runs on the plain files before the FIFO is put in
    void (*act)(LoadedModule &module);
    friend void PrintTo(const DescriptorCase &c, std::ostream *os) { *os << c.name; }
};

void DoInitCall(LoadedModule &module) {
    module.Init();
}
void DoSetIdle(LoadedModule &module) {
    module.SetInteractive(0);
}
void DoHintCall(LoadedModule &module) {
    module.Hint(kHintInteraction, 0);
}

const DescriptorCase kDescriptorCases[] = {
    {"governor read at init", "ondemand\n", nullptr, false, DoInitCall},
    {"tunable written at init", "ondemand\n", "ondemand/up_threshold", false, DoInitCall},
    {"rate written by setInteractive", "interactive\n", "interactive/timer_rate", true, DoSetIdle},
    {"governor read on a hint", "interactive\n", nullptr, true, DoHintCall},
    {"tunable written on a hint", "interactive\n", "interactive/hispeed_freq", true, DoHintCall},
    {"ondemand boostpulse file", "ondemand\n", "ondemand/boostpulse", true, DoHintCall},
    {"interactive boostpulse file", "interactive\n", "interactive/boostpulse", true, DoHintCall},
};

// The descriptors are looked up through /proc rather than by calls on them:
// the module's thread opened them, and the ThreadSanitizer build would take a
// call on them from this thread for a race.

// A descriptor of this process other than `except` open on `path`, waiting up
// to kNoBlockTimeout for one to appear; -1 if none does.
int AwaitDescriptorOn(const std::string &path, int except) {
    const auto deadline = std::chrono::steady_clock::now() + kNoBlockTimeout;
    do {
        for (int fd = 0; fd < kMaxDescriptors; ++fd) {
            const std::string link = "/proc/self/fd/" + std::to_string(fd);
            char target[PATH_MAX];
            const ssize_t n = readlink(link.c_str(), target, sizeof target);
            if (fd != except && n > 0 && std::string(target, static_cast<size_t>(n)) == path) {
                return fd;
            }
        }
        std::this_thread::sleep_for(kDescriptorPollInterval);
    } while (std::chrono::steady_clock::now() < deadline);
    return -1;
}

// The open flags of descriptor `fd` as the kernel shows them, O_CLOEXEC
// included; -1 if they cannot be read.
long OpenFlags(int fd) {
    const std::string info = "/proc/self/fdinfo/" + std::to_string(fd);
    FILE *f = fopen(info.c_str(), "re");
    if (f == nullptr) {
        return -1;
    }
    long flags = -1;
    char line[256];
    while (fgets(line, sizeof line, f) != nullptr) {
        if (sscanf(line, "flags: %lo", &flags) == 1) {
            break;
        }
    }
    fclose(f);
    return flags;
}

// Fills (or empties) the pipe behind a non-blocking descriptor.
void FillPipe(int fd) {
    const char block[4096] = {};
    while (write(fd, block, sizeof block) > 0) {
    }
    const char byte = 0;
    while (write(fd, &byte, 1) > 0) {
    }
    EXPECT_EQ(errno, EAGAIN);
}
void DrainPipe(int fd) {
    char block[4096];
    while (read(fd, block, sizeof block) > 0) {
    }
}

class PowerDescriptorTest : public PowerModuleTest,
                            public ::testing::WithParamInterface<DescriptorCase> {};

TEST_P(PowerDescriptorTest, IsCloseOnExec) {
    const DescriptorCase &c = GetParam();
    tree_.SetGovernor(c.governor_file);
    if (c.init_first) {
        module_.Init();
    }
    const std::string fifo = c.fifo != nullptr ? tree_.MakeFifo(c.fifo) : tree_.MakeGovernorFifo();
    const int held = open(fifo.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(held, 0) << fifo << ": " << strerror(errno);
    const bool module_writes = c.fifo != nullptr;
    if (module_writes) {
        FillPipe(held);
    }

    std::thread caller([&] { c.act(module_); });
    const int fd = AwaitDescriptorOn(fifo, held);
    const long flags = fd >= 0 ? OpenFlags(fd) : -1;
    // Let the call finish: room for its write, or the name for its read.
    if (module_writes) {
        DrainPipe(held);
    } else {
        EXPECT_EQ(write(held, c.governor_file, strlen(c.governor_file)),
                  static_cast<ssize_t>(strlen(c.governor_file)));
    }
    caller.join();
    close(held);
    ASSERT_GE(fd, 0) << "the module never opened " << fifo;
    ASSERT_GE(flags, 0) << "no flags in /proc/self/fdinfo/" << fd;
    EXPECT_NE(flags & O_CLOEXEC, 0) << fifo << " was opened without O_CLOEXEC";
}

INSTANTIATE_TEST_SUITE_P(Files, PowerDescriptorTest, ::testing::ValuesIn(kDescriptorCases));

// ---------------------------------------------------------------------------
// Failures: one row each, with its log line and what remains.

struct FailureCase {
    const char *name;
    const char *governor_file;  // null: no governor file
    void (*prepare)(FakeCpuTree &tree);
    void (*act)(LoadedModule &module);
    Lines log;
    Lines writes;
    int warned;  // the file is closed after every row
    friend void PrintTo(const FailureCase &c, std::ostream *os) { *os << c.name; }
};

void Nothing(FakeCpuTree &) {}
void DoInit(LoadedModule &module) {
    module.Init();
}
void DoHint(LoadedModule &module) {
    module.Hint(kHintInteraction, 0);
}

const FailureCase kFailureCases[] = {
    {"tunable cannot be opened",
     "ondemand\n",
     [](FakeCpuTree &t) { t.Remove("ondemand/up_threshold"); },
     DoInit,
     {Error("Error opening /sys/devices/system/cpu/cpufreq/ondemand/up_threshold: "
            "No such file or directory")},
     {"ondemand/sampling_rate=50000", "ondemand/io_is_busy=1", "ondemand/sampling_down_factor=4",
      "ondemand/down_differential=10"},
     0},
    {"tunable write fails",
     "interactive\n",
     [](FakeCpuTree &t) { t.MakeUnwritable("interactive/hispeed_freq"); },
     DoInit,
     {Error("Error writing to /sys/devices/system/cpu/cpufreq/interactive/hispeed_freq: "
            "No space left on device")},
     {"interactive/timer_rate=30000", "interactive/min_sample_time=90000",
      "interactive/io_is_busy=1", "interactive/hispeed_freq=(unwritable)",
      "interactive/above_hispeed_delay=30000"},
     0},
    {"governor file missing at init",
     nullptr,
     Nothing,
     DoInit,
     {Error("Error opening /sys/devices/system/cpu/cpu0/cpufreq/scaling_governor: "
            "No such file or directory")},
     {},
     0},
    {"governor file unreadable at init",
     "ondemand\n",
     [](FakeCpuTree &t) { t.MakeGovernorDirectory(); },
     DoInit,
     {Error("Error reading /sys/devices/system/cpu/cpu0/cpufreq/scaling_governor: Is a directory")},
     {},
     0},
    {"no governor on a hint",
     nullptr,
     Nothing,
     DoHint,
     {Error("Error opening /sys/devices/system/cpu/cpu0/cpufreq/scaling_governor: "
            "No such file or directory"),
      Error("Can't read scaling governor.")},
     {},
     1},
    {"boostpulse file cannot be opened",
     "ondemand\n",
     [](FakeCpuTree &t) { t.Remove("ondemand/boostpulse"); },
     DoHint,
     {},
     {},
     1},
    {"governor of another kind on a hint", "performance\n", Nothing, DoHint, {}, {}, 1},
    {"pulse write fails",
     "ondemand\n",
     [](FakeCpuTree &t) { t.MakeUnwritable("ondemand/boostpulse"); },
     DoHint,
     {Opened("ondemand"), Error("Error writing to boostpulse: No space left on device")},
     {"ondemand/sampling_rate=50000", "ondemand/up_threshold=90", "ondemand/io_is_busy=1",
      "ondemand/sampling_down_factor=4", "ondemand/down_differential=10",
      "ondemand/boostpulse=(unwritable)"},
     0},
};

class PowerFailureTest : public PowerModuleTest,
                         public ::testing::WithParamInterface<FailureCase> {};

TEST_P(PowerFailureTest, LogsAndLeavesTheRecordedState) {
    const FailureCase &c = GetParam();
    if (c.governor_file != nullptr) {
        tree_.SetGovernor(c.governor_file);
    } else {
        tree_.RemoveGovernor();
    }
    c.prepare(tree_);
    EXPECT_EQ(Logged([&] { c.act(module_); }), c.log);
    EXPECT_EQ(tree_.TakeWrites(), c.writes);
    EXPECT_EQ(module_.hmi()->boostpulse_fd, -1);
    EXPECT_EQ(module_.hmi()->boostpulse_warned, c.warned);
    // No pulse reached a file (those replaced by a device or removed aside).
    for (const char *pulse_file : {"ondemand/boostpulse", "interactive/boostpulse"}) {
        if (tree_.IsRegularFile(pulse_file)) {
            EXPECT_EQ(tree_.Read(pulse_file), "") << pulse_file;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Rows, PowerFailureTest, ::testing::ValuesIn(kFailureCases));

TEST_F(PowerModuleTest, UnreadableGovernorOnAHintKeepsTheNameLastRead) {
    tree_.SetGovernor("ondemand\n");
    module_.Init();
    tree_.TakeWrites();
    tree_.MakeGovernorDirectory();
    EXPECT_EQ(Logged([&] { module_.Hint(kHintInteraction, 0); }),
              (Lines{Error("Error reading /sys/devices/system/cpu/cpu0/cpufreq/scaling_governor: "
                           "Is a directory"),
                     Error("Can't read scaling governor.")}));
    EXPECT_EQ(module_.hmi()->boostpulse_fd, -1);
    EXPECT_EQ(module_.hmi()->boostpulse_warned, 1);
    EXPECT_EQ(tree_.Read("ondemand/boostpulse"), "");
    module_.SetInteractive(0);
    EXPECT_EQ(tree_.TakeWrites(), Lines{"ondemand/sampling_rate=500000"});
}

// warned is set by a failed attempt to obtain the file and cleared only by a
// failed pulse write; each failure leaves the file closed and the next hint
// tries again.
TEST_F(PowerModuleTest, ObtainFailureAndPulseFailureAreRetriedOnTheNextHint) {
    tree_.SetGovernor("ondemand\n");
    tree_.Remove("ondemand/boostpulse");
    module_.Init();
    tree_.TakeWrites();

    EXPECT_EQ(Logged([&] { module_.Hint(kHintInteraction, 0); }), Lines{});
    EXPECT_EQ(module_.hmi()->boostpulse_fd, -1);
    EXPECT_EQ(module_.hmi()->boostpulse_warned, 1);

    tree_.MakeUnwritable("ondemand/boostpulse");
    EXPECT_EQ(
        Logged([&] { module_.Hint(kHintBoost, 7); }),
        (Lines{Opened("ondemand"), Error("Error writing to boostpulse: No space left on device")}));
    Lines expected = kOndemandTunables;
    expected.push_back("ondemand/boostpulse=(unwritable)");
    EXPECT_EQ(tree_.TakeWrites(), expected);
    EXPECT_EQ(module_.hmi()->boostpulse_fd, -1);
    EXPECT_EQ(module_.hmi()->boostpulse_warned, 0);

    tree_.Remove("ondemand/boostpulse");
    tree_.Create("ondemand/boostpulse");
    tree_.TakeWrites();
    EXPECT_EQ(Logged([&] { module_.Hint(kHintBoost, 7); }), Lines{Opened("ondemand")});
    EXPECT_EQ(tree_.TakeWrites(), kOndemandTunables);
    EXPECT_EQ(tree_.Read("ondemand/boostpulse"), "7");
    EXPECT_GE(module_.hmi()->boostpulse_fd, 0);
    EXPECT_EQ(module_.hmi()->boostpulse_warned, 0);
}

// A governor change goes unnoticed while the file is open; the first failed
// pulse closes it and the next hint opens the new governor's file.
TEST_F(PowerModuleTest, GovernorChangeIsSeenAfterAPulseWriteFails) {
    tree_.PutPulseStore("ondemand");
    tree_.SetGovernor("ondemand\n");
    module_.Init();
    module_.Hint(kHintInteraction, 0);
    tree_.TakeWrites();
    ASSERT_EQ(tree_.Read("ondemand/boostpulse"), "1");

    tree_.SetGovernor("interactive\n");
    EXPECT_EQ(Logged([&] { module_.Hint(kHintBoost, 33); }), Lines{});
    EXPECT_EQ(tree_.TakeWrites(), Lines{});
    EXPECT_EQ(tree_.Read("ondemand/boostpulse"), "133");
    EXPECT_EQ(tree_.Read("interactive/boostpulse"), "");

    tree_.ExhaustPulseStore("ondemand");
    EXPECT_EQ(Logged([&] { module_.Hint(kHintInteraction, 0); }),
              Lines{Error("Error writing to boostpulse: No space left on device")});
    EXPECT_EQ(module_.hmi()->boostpulse_fd, -1);
    EXPECT_EQ(tree_.Read("interactive/boostpulse"), "");

    EXPECT_EQ(Logged([&] { module_.Hint(kHintInteraction, 0); }), Lines{Opened("interactive")});
    EXPECT_EQ(tree_.TakeWrites(), kInteractiveTunables);
    EXPECT_EQ(tree_.Read("interactive/boostpulse"), "1");
    EXPECT_EQ(tree_.Read("ondemand/boostpulse"), "");
}

}  // namespace

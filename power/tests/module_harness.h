// Test harness for the power module: a private fake of the cpufreq sysfs tree,
// the module loaded from its built file, and a record of its log calls.
//
// The module's paths under /sys/devices/system/cpu are fixed, so each test
// process moves into a mount namespace of its own and mounts a fresh tmpfs
// over that directory for every test. Root gets the mount namespace directly;
// any other user enters a user namespace of its own first, in which it may
// mount. Where neither is possible the tests are skipped with the reason, or
// fail when the environment variable CI is set; they never touch the real tree.
#ifndef POWER_TESTS_MODULE_HARNESS_H
#define POWER_TESTS_MODULE_HARNESS_H

#include <gtest/gtest.h>
#include <stdint.h>

#include <map>
#include <string>
#include <vector>

#include "power_kestrel.h"

// Directories of the fake tree, absolute.
extern const char kCpuRoot[];       // "/sys/devices/system/cpu"
extern const char kCpufreqDir[];    // kCpuRoot "/cpufreq"
extern const char kGovernorFile[];  // kCpuRoot "/cpu0/cpufreq/scaling_governor"

struct NamespaceEntry {
    enum Outcome {
        kEntered,      // the process has a private mount namespace
        kUnavailable,  // this system lets the process have none (the reason says why)
        kFailed,       // something went wrong on the way in
    };
    Outcome outcome;
    std::string reason;
};

// Moves this process (its calling thread and every thread it starts later)
// into a private mount namespace, once, entering a user namespace first when
// the process may not create a mount namespace itself. Later calls return the
// first call's outcome. A user namespace needs a single-threaded process, so
// the first call must come before the process starts threads.
const NamespaceEntry &EnterPrivateMountNamespace();

// The fake cpufreq tree: cpu0's scaling_governor, and under cpufreq/ every
// file the module writes for "ondemand" and "interactive", all empty.
// Paths given to the members are relative to kCpufreqDir ("ondemand/io_is_busy").
class FakeCpuTree {
  public:
    FakeCpuTree() = default;
    FakeCpuTree(const FakeCpuTree &) = delete;
    FakeCpuTree &operator=(const FakeCpuTree &) = delete;
    ~FakeCpuTree();

    ::testing::AssertionResult Mount();

    // Replaces the governor file atomically (write beside it, then rename).
    void SetGovernor(const std::string &content);
    void RemoveGovernor();
    // Replaces (or stands in for) the governor file with a directory: it
    // opens, but every read fails (EISDIR).
    void MakeGovernorDirectory();

    std::string Read(const std::string &rel) const;
    bool IsRegularFile(const std::string &rel) const;
    void Create(const std::string &rel);  // empty regular file
    void Remove(const std::string &rel);
    // Stands a file that opens but takes no write (ENOSPC) in for the file:
    // a file on a full one-page tmpfs, bind-mounted over it. Its closes show
    // in TakeWrites as "rel=(unwritable)".
    void MakeUnwritable(const std::string &rel);
    // Replaces the file (or the governor file) with a FIFO and returns its
    // absolute path. With the FIFO held open for reading and writing by the
    // test, the module's open returns at once and its read waits for data, or
    // its write waits for room once the test has filled the pipe.
    std::string MakeFifo(const std::string &rel);
    std::string MakeGovernorFifo();

    // Backs "<governor>/boostpulse" by a file on a tmpfs of one page: writes
    // fail with ENOSPC once a descriptor's offset passes the page.
    void PutPulseStore(const std::string &governor);
    std::string PulseStorePath(const std::string &governor) const;
    // Makes the next write to the store's file fail whatever the offset: the
    // file is emptied and a filler takes the store's only page.
    void ExhaustPulseStore(const std::string &governor);

    // The files under ondemand/ and interactive/ closed after being opened
    // for writing since the last call, in order, as "rel=content" (content
    // "(unwritable)" for a file made unwritable, "(special)" for a FIFO).
    // Written regular files are emptied again, so each call shows only new
    // writes. Closes on pulse-store files are not seen (their directory is the
    // store's).
    std::vector<std::string> TakeWrites();

  private:
    std::string Path(const std::string &rel) const;
    // Mounts a one-page tmpfs on kCpuRoot/`store`, creates a file there named
    // as `rel`'s last component and bind-mounts it over `rel`; returns the
    // store's directory.
    std::string BindStoreFile(const std::string &store, const std::string &rel);

    std::vector<std::string> mounts_;            // innermost last
    std::map<int, std::string> unwritable_wds_;  // watch on an unwritable store -> rel
    int inotify_fd_ = -1;
    int ondemand_wd_ = -1;
    int interactive_wd_ = -1;
};

// The module as the platform's loader gets it: dlopen of the built file and
// dlsym of "HMI". Unloaded on destruction, so each instance starts from the
// record's load-time state.
class LoadedModule {
  public:
    LoadedModule() = default;
    LoadedModule(const LoadedModule &) = delete;
    LoadedModule &operator=(const LoadedModule &) = delete;
    ~LoadedModule();

    ::testing::AssertionResult Load();

    PowerKestrelModule *hmi() const { return hmi_; }
    void Init() { hmi_->base.init(&hmi_->base); }
    void SetInteractive(int on) { hmi_->base.setInteractive(&hmi_->base, on); }
    void Hint(int hint, intptr_t data) {
        hmi_->base.powerHint(&hmi_->base, static_cast<power_hint_t>(hint),
                             reinterpret_cast<void *>(data));
    }

  private:
    void *handle_ = nullptr;
    PowerKestrelModule *hmi_ = nullptr;
};

// The module's calls of the platform log, as the log library would receive
// them. The test executables export their own __android_log_print
// (ENABLE_EXPORTS), which the dlopened module binds to before liblog's; so the
// tests see the calls themselves, whatever the library would print.
struct LogCall {
    int priority;
    std::string tag;
    std::string format;
    std::string message;  // the format expanded with its arguments
    bool operator==(const LogCall &o) const {
        return priority == o.priority && tag == o.tag && format == o.format && message == o.message;
    }
    friend void PrintTo(const LogCall &c, std::ostream *os) {
        *os << c.priority << " [" << c.tag << "] format \"" << c.format << "\" message \""
            << c.message << "\"";
    }
};

// The calls recorded since the last call, oldest first.
std::vector<LogCall> TakeLogCalls();

// Records the log calls made while alive.
class LogCapture {
  public:
    LogCapture();
    LogCapture(const LogCapture &) = delete;
    LogCapture &operator=(const LogCapture &) = delete;
    // The calls since construction, one line each: "PRIORITY/TAG: MESSAGE",
    // the priority as its number, the message without its trailing line ends
    // (power_log_call_test checks the formats themselves).
    std::vector<std::string> Lines();
};

// Fresh tree and freshly loaded module for each test.
class PowerModuleTest : public ::testing::Test {
  protected:
    void SetUp() override;

    // The log lines written while `action` runs.
    template <typename Action>
    std::vector<std::string> Logged(Action action) {
        LogCapture capture;
        action();
        return capture.Lines();
    }

    FakeCpuTree tree_;  // declared first: unmounted after the module is unloaded
    LoadedModule module_;
};

#endif  // POWER_TESTS_MODULE_HARNESS_H

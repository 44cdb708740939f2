// The module's log calls as the log library receives them: priority, tag and
// the format itself, trailing "\n" included. The log library's own line output
// drops a trailing newline, so only the call shows whether the format has one.
//
// This executable exports its own __android_log_print (ENABLE_EXPORTS); the
// dlopened module binds to it before the one in liblog.so.
#include <stdarg.h>
#include <stdio.h>

#include <mutex>
#include <string>
#include <vector>

#include "module_harness.h"

namespace {

constexpr int kPriorityError = 6;
constexpr int kPriorityDebug = 3;
constexpr char kTag[] = "Tessel PowerHAL";
constexpr int kHintInteraction = 2;
constexpr size_t kMessageBytes = 1024;  // above every message of the module

struct LogCall {
    int priority;
    std::string tag;
    std::string format;
    std::string message;
    bool operator==(const LogCall &o) const {
        return priority == o.priority && tag == o.tag && format == o.format && message == o.message;
    }
    friend void PrintTo(const LogCall &c, std::ostream *os) {
        *os << c.priority << " [" << c.tag << "] format \"" << c.format << "\" message \""
            << c.message << "\"";
    }
};

std::mutex g_calls_lock;
std::vector<LogCall> g_calls;

std::vector<LogCall> TakeCalls() {
    std::lock_guard<std::mutex> guard(g_calls_lock);
    std::vector<LogCall> calls;
    calls.swap(g_calls);
    return calls;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) int __android_log_print(int priority,
                                                                          const char *tag,
                                                                          const char *format, ...) {
    char message[kMessageBytes];
    va_list args;
    va_start(args, format);
    vsnprintf(message, sizeof message, format, args);
    va_end(args);
    std::lock_guard<std::mutex> guard(g_calls_lock);
    g_calls.push_back({priority, tag, format, message});
    return 0;
}

namespace {

const char kCpufreq[] = "/sys/devices/system/cpu/cpufreq/";
const char kGovernorPath[] = "/sys/devices/system/cpu/cpu0/cpufreq/scaling_governor";

LogCall Error(const std::string &format, const std::string &message) {
    return {kPriorityError, kTag, format, message};
}

struct LogCallCase {
    const char *name;
    const char *governor_file;  // null: no governor file
    void (*prepare)(FakeCpuTree &tree);
    void (*act)(LoadedModule &module);
    std::vector<LogCall> calls;
    friend void PrintTo(const LogCallCase &c, std::ostream *os) { *os << c.name; }
};

void Nothing(FakeCpuTree &) {}
void DoInit(LoadedModule &module) {
    module.Init();
}
void DoHint(LoadedModule &module) {
    module.Hint(kHintInteraction, 0);
}

const LogCallCase kCases[] = {
    {"tunable cannot be opened",
     "ondemand\n",
     [](FakeCpuTree &t) { t.Remove("ondemand/up_threshold"); },
     DoInit,
     {Error("Error opening %s: %s\n", std::string("Error opening ") + kCpufreq +
                                          "ondemand/up_threshold: No such file or directory\n")}},
    {"tunable write fails",
     "interactive\n",
     [](FakeCpuTree &t) { t.MakeUnwritable("interactive/hispeed_freq"); },
     DoInit,
     {Error("Error writing to %s: %s\n",
            std::string("Error writing to ") + kCpufreq +
                "interactive/hispeed_freq: No space left on device\n")}},
    {"no governor on a hint",
     nullptr,
     Nothing,
     DoHint,
     {Error("Error opening %s: %s\n",
            std::string("Error opening ") + kGovernorPath + ": No such file or directory\n"),
      Error("Can't read scaling governor.", "Can't read scaling governor.")}},
    {"first accepted hint",
     "interactive\n",
     Nothing,
     DoHint,
     {{kPriorityDebug, kTag, "Opened %s boostpulse interface",
       "Opened interactive boostpulse interface"}}},
    {"pulse write fails",
     "ondemand\n",
     [](FakeCpuTree &t) { t.MakeUnwritable("ondemand/boostpulse"); },
     DoHint,
     {{kPriorityDebug, kTag, "Opened %s boostpulse interface",
       "Opened ondemand boostpulse interface"},
      Error("Error writing to boostpulse: %s\n",
            "Error writing to boostpulse: No space left on device\n")}},
};

class PowerLogCallTest : public PowerModuleTest,
                         public ::testing::WithParamInterface<LogCallCase> {};

TEST_P(PowerLogCallTest, PassesTheFormatWithPriorityAndTag) {
    const LogCallCase &c = GetParam();
    if (c.governor_file != nullptr) {
        tree_.SetGovernor(c.governor_file);
    } else {
        tree_.RemoveGovernor();
    }
    c.prepare(tree_);
    TakeCalls();
    c.act(module_);
    EXPECT_EQ(TakeCalls(), c.calls);
}

INSTANTIATE_TEST_SUITE_P(Rows, PowerLogCallTest, ::testing::ValuesIn(kCases));

}  // namespace

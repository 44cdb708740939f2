// The module's log calls as the log library receives them: priority, tag and
// the format itself, trailing "\n" included. The log library's own line output
// drops a trailing newline, so only the call shows whether the format has one.
//
// The harness records the calls (its __android_log_print, which the dlopened
// module binds to before liblog's).
#include <string>
#include <vector>

#include "module_harness.h"

namespace {

constexpr int kPriorityError = 6;
constexpr int kPriorityDebug = 3;
constexpr char kTag[] = "Tessel PowerHAL";
constexpr int kHintInteraction = 2;

}  // namespace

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
    TakeLogCalls();
    c.act(module_);
    EXPECT_EQ(TakeLogCalls(), c.calls);
}

INSTANTIATE_TEST_SUITE_P(Rows, PowerLogCallTest, ::testing::ValuesIn(kCases));

}  // namespace

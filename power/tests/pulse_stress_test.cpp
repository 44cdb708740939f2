// Many threads sending hints while pulse writes fail and the boostpulse file
// is reopened, with unrelated files opened and closed all the while so that
// descriptor numbers are reused at once, and with setInteractive and init
// reading the governor name all the while. Run under ThreadSanitizer in CI.
//
// Row "pulse files fill": both governors' boostpulse files live on one-page
// tmpfs stores: a descriptor's offset passes the page after a number of pulses
// that depends on their random lengths and on the interleaving, every write
// then fails with ENOSPC, and the next hint reopens the file at offset 0.
// Row "no pulse files": no boostpulse file exists, so every hint re-reads the
// governor name while the setInteractive and init threads read it.
// In both, another thread flips the governor file between the two governors.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <map>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "module_harness.h"

namespace {

// Full size in the ThreadSanitizer build, smaller where every hint is slow (qemu).
constexpr int kHintThreads = POWER_STRESS_THREADS;
constexpr int kHintsPerThread = POWER_STRESS_HINTS_PER_THREAD;
constexpr int kDecoyThreads = 4;
constexpr int kDecoysPerThread = 4;
constexpr unsigned kMaxPulse = 99999;  // pulse values 0..99999, 0 written as "1"

const std::map<std::string, std::string> kTunables = {
    {"ondemand/sampling_rate", "50000"},
    {"ondemand/up_threshold", "90"},
    {"ondemand/io_is_busy", "1"},
    {"ondemand/sampling_down_factor", "4"},
    {"ondemand/down_differential", "10"},
    {"interactive/timer_rate", "30000"},
    {"interactive/min_sample_time", "90000"},
    {"interactive/io_is_busy", "1"},
    {"interactive/hispeed_freq", "1026000"},
    {"interactive/above_hispeed_delay", "30000"},
};
const char kOpenedOndemand[] = "3/Tessel PowerHAL: Opened ondemand boostpulse interface";
const char kOpenedInteractive[] = "3/Tessel PowerHAL: Opened interactive boostpulse interface";
const char kPulseFailed[] =
    "6/Tessel PowerHAL: Error writing to boostpulse: No space left on device";

std::string DecoyPath(int thread, int index) {
    return std::string(kCpuRoot) + "/decoys/" + std::to_string(thread) + "_" +
           std::to_string(index);
}

// Descriptors of this process open on the file at `path`.
int DescriptorsOn(const std::string &path) {
    struct stat target;
    if (stat(path.c_str(), &target) != 0) {
        ADD_FAILURE() << "stat " << path;
        return -1;
    }
    int count = 0;
    for (int fd = 0; fd < 4096; ++fd) {
        struct stat st;
        if (fstat(fd, &st) == 0 && st.st_dev == target.st_dev && st.st_ino == target.st_ino) {
            ++count;
        }
    }
    return count;
}

struct StressCase {
    const char *name;
    bool pulse_files;  // false: both boostpulse files are missing
    int hint_share;    // the row sends kHintsPerThread / hint_share hints per thread
    friend void PrintTo(const StressCase &c, std::ostream *os) { *os << c.name; }
};

// Every hint of the second row reads the governor file under the lock, so it
// sends fewer hints to stay within the same time.
const StressCase kStressCases[] = {
    {"pulse files fill", true, 1},
    {"no pulse files", false, 10},
};

class PowerPulseStressTest : public PowerModuleTest,
                             public ::testing::WithParamInterface<StressCase> {};

TEST_P(PowerPulseStressTest, PulsesOnlyEverReachBoostpulseFiles) {
    const StressCase &c = GetParam();
    const int hints_per_thread = kHintsPerThread / c.hint_share;
    if (c.pulse_files) {
        tree_.PutPulseStore("ondemand");
        tree_.PutPulseStore("interactive");
    } else {
        tree_.Remove("ondemand/boostpulse");
        tree_.Remove("interactive/boostpulse");
    }
    tree_.SetGovernor("ondemand\n");
    ASSERT_EQ(mkdir((std::string(kCpuRoot) + "/decoys").c_str(), 0755), 0);
    module_.Init();

    std::atomic<bool> stop{false};
    std::vector<std::thread> helpers;
    std::vector<std::thread> hinters;
    LogCapture capture;
    const auto start = std::chrono::steady_clock::now();
    for (int t = 0; t < kDecoyThreads; ++t) {
        helpers.emplace_back([t, &stop] {
            for (int i = 0; !stop.load(std::memory_order_relaxed); i = (i + 1) % kDecoysPerThread) {
                const int fd = open(DecoyPath(t, i).c_str(), O_WRONLY | O_CREAT, 0644);
                if (fd >= 0) {
                    close(fd);
                }
            }
        });
    }
    helpers.emplace_back([this, &stop] {
        std::minstd_rand rng(1);
        while (!stop.load(std::memory_order_relaxed)) {
            tree_.SetGovernor(rng() % 2 != 0 ? "ondemand\n" : "interactive\n");
        }
    });
    // The platform's other entry points read the name while hints refresh it.
    // Interactive only: the rates written then equal those that init writes.
    helpers.emplace_back([this, &stop] {
        while (!stop.load(std::memory_order_relaxed)) {
            module_.SetInteractive(1);
        }
    });
    helpers.emplace_back([this, &stop] {
        while (!stop.load(std::memory_order_relaxed)) {
            module_.Init();
        }
    });
    for (int t = 0; t < kHintThreads; ++t) {
        hinters.emplace_back([this, t, hints_per_thread] {
            std::minstd_rand rng(static_cast<unsigned>(t) + 100);
            for (int i = 0; i < hints_per_thread; ++i) {
                const int hint = rng() % 2 != 0 ? 2 : 16;
                module_.Hint(hint, static_cast<intptr_t>(rng() % (kMaxPulse + 1)));
            }
        });
    }
    for (std::thread &th : hinters) {
        th.join();
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    stop = true;
    for (std::thread &th : helpers) {
        th.join();
    }
    const std::vector<std::string> log = capture.Lines();
    printf("%s: %d threads x %d hints: %.2f s\n", c.name, kHintThreads, hints_per_thread, seconds);

    // No stray pulse: decoys empty, every tunable holds nothing but its value.
    for (int t = 0; t < kDecoyThreads; ++t) {
        for (int i = 0; i < kDecoysPerThread; ++i) {
            struct stat st;
            ASSERT_EQ(stat(DecoyPath(t, i).c_str(), &st), 0);
            EXPECT_EQ(st.st_size, 0) << DecoyPath(t, i);
        }
    }
    for (const auto &[rel, value] : kTunables) {
        const std::string content = tree_.Read(rel);
        EXPECT_TRUE(content.empty() || content == value) << rel << " holds \"" << content << "\"";
    }
    PowerKestrelModule *hmi = module_.hmi();
    if (!c.pulse_files) {
        // Every hint was dropped without a word, and nothing is left open.
        for (const std::string &line : log) {
            ADD_FAILURE() << "unexpected log line: " << line;
        }
        EXPECT_EQ(hmi->boostpulse_fd, -1);
        EXPECT_EQ(hmi->boostpulse_warned, 1);
        EXPECT_EQ(hmi->pulse_writers, nullptr);
        return;
    }
    for (const char *governor : {"ondemand", "interactive"}) {
        const std::string pulses = tree_.Read(std::string(governor) + "/boostpulse");
        EXPECT_EQ(pulses.find_first_not_of("0123456789"), std::string::npos) << governor;
    }

    // The file was lost and reopened, and nothing else went wrong.
    std::map<std::string, int> counts;
    for (const std::string &line : log) {
        ++counts[line];
    }
    EXPECT_GE(counts[kPulseFailed], 1);
    EXPECT_GE(counts[kOpenedOndemand] + counts[kOpenedInteractive], 2);
    counts.erase(kPulseFailed);
    counts.erase(kOpenedOndemand);
    counts.erase(kOpenedInteractive);
    for (const auto &[line, n] : counts) {
        ADD_FAILURE() << n << " x unexpected log line: " << line;
    }

    // Every retired descriptor was closed once its writers were done.
    EXPECT_EQ(hmi->pulse_writers, nullptr);
    const int open_pulse_files = DescriptorsOn(tree_.PulseStorePath("ondemand")) +
                                 DescriptorsOn(tree_.PulseStorePath("interactive"));
    EXPECT_EQ(open_pulse_files, hmi->boostpulse_fd >= 0 ? 1 : 0);
}

INSTANTIATE_TEST_SUITE_P(Rows, PowerPulseStressTest, ::testing::ValuesIn(kStressCases));

}  // namespace

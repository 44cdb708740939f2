// The virtual clock and the sleeps: clock_gettime, usleep, nanosleep and
// clock_nanosleep. A sleep ends a cycle: the clock advances by the sleep and
// the cycle's simulated work (or follows the stream's time stamps), a signal
// asked for is raised, and the sleep after the stream's last cycle stops the
// process.
#include "rig_clock.h"

#include <signal.h>
#include <time.h>
#include <unistd.h>

#include "rig_allocations.h"
#include "rig_real.h"
#include "rig_session.h"
#include "rig_stream.h"

namespace rig {

namespace {

constexpr int64_t kNsPerUs = 1000;
constexpr int64_t kNsPerSecond = 1000000000;

int64_t g_clock_ns;
int64_t g_work_ns;       // added to every sleep: the cycle's simulated own work
int64_t g_stall_cycle;   // the sleep ending this cycle (1-based) also adds g_stall_ns
int64_t g_stall_ns;      // a process held up once, as a busy machine does
int64_t g_signal_cycle;  // the sleep ending this cycle (1-based) raises g_signal_number
int g_signal_number;     // 0 = never
int64_t g_cycles;        // completed sleeps
bool g_cycles_started;

void end_cycle() {
    g_cycles_started = true;
    allocations_end_cycle();
    ++g_cycles;
    if (rig_active() && g_signal_number != 0 && g_cycles == g_signal_cycle) {
        raise(g_signal_number);
    }
    if (rig_active() && g_cycles >= stream_length()) {
        stop_process();
    }
    if (stream_stamped()) {
        g_clock_ns = stream_line(g_cycles)->clock_ns;
    }
}

// A sleep of ns ends the cycle. Without time stamps the clock advances by the
// sleep and the cycle's work; with them the next line's stamp is the clock.
void advance_clock(int64_t ns) {
    if (!stream_stamped()) {
        if (ns > 0) {
            g_clock_ns += ns;
        }
        g_clock_ns += g_work_ns;
        if (g_cycles + 1 == g_stall_cycle) {
            g_clock_ns += g_stall_ns;
        }
    }
    end_cycle();
}

}  // namespace

void clock_set_start(int64_t ns) {
    g_clock_ns = ns;
}

void clock_set_work(int64_t ns) {
    g_work_ns = ns;
}

void clock_set_stall(int64_t cycle, int64_t ns) {
    g_stall_cycle = cycle;
    g_stall_ns = ns;
}

void clock_set_signal(int64_t cycle, int number) {
    g_signal_cycle = cycle;
    g_signal_number = number;
}

int64_t clock_signal_cycle() {
    return g_signal_cycle;
}

void clock_start() {
    if (stream_stamped() && stream_length() > 0) {
        g_clock_ns = stream_line(0)->clock_ns;
    }
}

int64_t clock_now_ns() {
    return g_clock_ns;
}

int64_t clock_cycles() {
    return g_cycles;
}

bool clock_cycles_started() {
    return g_cycles_started;
}

}  // namespace rig

using rig::rig_init;

extern "C" {

RIG_INTERPOSED int clock_gettime(clockid_t clock, struct timespec *ts) {
    rig_init();
    if (!rig::rig_active() || clock != CLOCK_MONOTONIC) {
        return rig::real.clock_gettime(clock, ts);
    }
    rig::g_cycles_started = true;
    ts->tv_sec = static_cast<time_t>(rig::g_clock_ns / rig::kNsPerSecond);
    ts->tv_nsec = static_cast<long>(rig::g_clock_ns % rig::kNsPerSecond);
    return 0;
}

RIG_INTERPOSED int usleep(useconds_t us) {
    rig_init();
    rig::advance_clock(static_cast<int64_t>(us) * rig::kNsPerUs);
    return 0;
}

RIG_INTERPOSED int nanosleep(const struct timespec *request, struct timespec *remaining) {
    rig_init();
    rig::advance_clock(static_cast<int64_t>(request->tv_sec) * rig::kNsPerSecond +
                       request->tv_nsec);
    if (remaining != nullptr) {
        remaining->tv_sec = 0;
        remaining->tv_nsec = 0;
    }
    return 0;
}

RIG_INTERPOSED int clock_nanosleep(clockid_t clock, int flags, const struct timespec *request,
                                   struct timespec *remaining) {
    rig_init();
    (void)clock;
    const int64_t ns = static_cast<int64_t>(request->tv_sec) * rig::kNsPerSecond + request->tv_nsec;
    rig::advance_clock((flags & TIMER_ABSTIME) != 0 ? ns - rig::g_clock_ns : ns);
    if (remaining != nullptr && (flags & TIMER_ABSTIME) == 0) {
        remaining->tv_sec = 0;
        remaining->tv_nsec = 0;
    }
    return 0;
}

}  // extern "C"

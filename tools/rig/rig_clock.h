// The virtual clock and the sleeps: CLOCK_MONOTONIC answered from the rig's
// clock, every sleep ending a cycle, the signal a test asks for, and the stop
// at the end of the stream.
#ifndef KESTREL_TOOLS_RIG_RIG_CLOCK_H
#define KESTREL_TOOLS_RIG_RIG_CLOCK_H

#include <stdint.h>

namespace rig {

// rig.conf's start_ns, work_ns, stall_at and signal_at.
void clock_set_start(int64_t ns);
void clock_set_work(int64_t ns);
void clock_set_stall(int64_t cycle, int64_t ns);
void clock_set_signal(int64_t cycle, int number);
int64_t clock_signal_cycle();

// After the stream is loaded: with time stamps the clock is the first stamp.
void clock_start();

int64_t clock_now_ns();
// Completed sleeps.
int64_t clock_cycles();
// The program has read the clock or slept: what it does now belongs to a cycle.
bool clock_cycles_started();

}  // namespace rig

#endif  // KESTREL_TOOLS_RIG_RIG_CLOCK_H

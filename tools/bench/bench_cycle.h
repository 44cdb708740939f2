// One daemon cycle over a pre-generated sample stream, shared by the timing
// benchmark and the instruction-count driver: the daemon's own computation
// between sample and report words (daemon_cycle_compute, the routine fusiond
// runs). The report words and the daemon's I/O (input device, files, report
// ioctl) are left out.
#ifndef KESTREL_TOOLS_BENCH_BENCH_CYCLE_H
#define KESTREL_TOOLS_BENCH_BENCH_CYCLE_H

#include <stdint.h>

#include <vector>

#include "fusion.h"
#include "input_device.h"

// A named stream: "rest" (device lying still) or "motion" (the generator's
// tour: still spells between full turns about eight axes).
struct BenchScenario {
    const char *name;
    const char *motion_kind;
    int cycles;
};

// Scenarios in a fixed order; *count receives their number.
const BenchScenario *bench_scenarios(int *count);
// The scenario of that name, or nullptr.
const BenchScenario *bench_find_scenario(const char *name);

// Generates the scenario's samples (deterministic, fixed seed) as the daemon
// reads them.
std::vector<SensorSample> bench_generate(const BenchScenario &scenario);

// The daemon's start-up of both libraries (daemon_configure_libraries), with
// the default offsets and level of a missing calibration file. The fusion
// library has no reset: its learned state goes back to the state blob taken at
// the first call, while its attitude carries over.
void bench_start(void);

// One cycle: daemon_cycle_compute on the sample, whose time stamp is moved by
// time_base_ms so that repeated passes keep time rising. Kept out of line so
// that callgrind can collect exactly this function.
__attribute__((noinline)) void bench_run_cycle(const SensorSample *sample, int32_t time_base_ms);

// The report words of the last cycle, as the daemon fills them when the cycle
// reports (daemon_fill_report): on the device they are part of fusiond's user
// count, so a comparison with it adds them. Out of line for callgrind too.
__attribute__((noinline)) void bench_fill_report(const SensorSample *sample);

// The latest fusion result (read so that no work is optimised away).
FusionOutput bench_last_output(void);

#endif  // KESTREL_TOOLS_BENCH_BENCH_CYCLE_H

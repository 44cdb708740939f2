// One daemon cycle of the compass and fusion libraries over a pre-generated
// sample stream, shared by the timing benchmark and the instruction-count
// driver. The daemon's own I/O (input device, files, report ioctl) and its
// report words are left out: a cycle is what the two libraries cost.
#ifndef KESTREL_TOOLS_BENCH_BENCH_CYCLE_H
#define KESTREL_TOOLS_BENCH_BENCH_CYCLE_H

#include <stdint.h>

#include <vector>

#include "fusion.h"

// One raw sample as the daemon holds it.
struct BenchSample {
    int16_t accel[3];  // 1024 counts per g
    int16_t mag[3];    // counts, hard-iron offset included
    int16_t gyro[3];   // counts, bias included
    int32_t time_ms;
};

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

// Generates the scenario's samples (deterministic, fixed seed).
std::vector<BenchSample> bench_generate(const BenchScenario &scenario);

// The daemon's start-up of both libraries, with the default offsets. The fusion
// library has no reset: its learned state goes back to the state blob taken at
// the first call, while its attitude carries over.
void bench_start(void);

// One cycle: offsets before, compass_update, offsets after (and the accuracy
// when they changed), angles, the fusion input, fusion_update. time_base_ms is
// added to the sample's time stamp so that repeated passes keep time rising.
// Kept out of line so that callgrind can collect exactly this function.
__attribute__((noinline)) void bench_run_cycle(const BenchSample *sample, int32_t time_base_ms);

// The latest fusion output (read so that no work is optimised away).
FusionOutput bench_last_output(void);

#endif  // KESTREL_TOOLS_BENCH_BENCH_CYCLE_H

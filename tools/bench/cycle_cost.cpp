// Driver for instruction counts under callgrind (run by measure-cycle-cost).
//
//   bench_cycle_cost SCENARIO [--cycles N] [--dump-each-cycle | --dump-cycle K]
//
// Generates the scenario's stream, starts the libraries like the daemon and
// runs every cycle through bench_run_cycle, which the script collects alone
// (--collect-atstart=no --toggle-collect=bench_run_cycle*), then fills its
// report words in bench_fill_report (collected alone with --collect). With
// --dump-each-cycle the counters are zeroed before and dumped after every
// cycle, one dump per cycle, named "cycle K" (K from 0); with --dump-cycle K
// only cycle K is dumped that way. Outside valgrind the client requests do
// nothing.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <valgrind/callgrind.h>

#include <vector>

#include "bench_cycle.h"

namespace {

constexpr int kDumpNameBytes = 32;

int usage(void) {
    fprintf(stderr,
            "usage: bench_cycle_cost rest|motion [--cycles N] [--dump-each-cycle | "
            "--dump-cycle K]\n");
    return 2;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc < 2) {
        return usage();
    }
    const BenchScenario *scenario = bench_find_scenario(argv[1]);
    if (scenario == nullptr) {
        return usage();
    }
    long cycles = scenario->cycles;
    bool dump_each_cycle = false;
    long dump_cycle = -1;
    for (int i = 2; i < argc; ++i) {
        if (strcmp(argv[i], "--dump-each-cycle") == 0) {
            dump_each_cycle = true;
        } else if (strcmp(argv[i], "--dump-cycle") == 0 && i + 1 < argc) {
            dump_cycle = strtol(argv[++i], nullptr, 10);
        } else if (strcmp(argv[i], "--cycles") == 0 && i + 1 < argc) {
            cycles = strtol(argv[++i], nullptr, 10);
        } else {
            return usage();
        }
    }
    const std::vector<SensorSample> samples = bench_generate(*scenario);
    if (cycles <= 0 || static_cast<size_t>(cycles) > samples.size()) {
        fprintf(stderr, "bench_cycle_cost: cycles must be 1..%zu\n", samples.size());
        return 2;
    }

    bench_start();
    char name[kDumpNameBytes];
    for (long k = 0; k < cycles; ++k) {
        const bool dump = dump_each_cycle || k == dump_cycle;
        if (dump) {
            CALLGRIND_ZERO_STATS;
        }
        bench_run_cycle(&samples[static_cast<size_t>(k)], 0);
        bench_fill_report(&samples[static_cast<size_t>(k)]);
        if (dump) {
            snprintf(name, sizeof name, "cycle %ld", k);
            CALLGRIND_DUMP_STATS_AT(name);
        }
    }
    const FusionOutput out = bench_last_output();
    printf("scenario %s cycles %ld last attitude %.6f %.6f %.6f %.6f\n", scenario->name, cycles,
           static_cast<double>(out.orientation.w), static_cast<double>(out.orientation.x),
           static_cast<double>(out.orientation.y), static_cast<double>(out.orientation.z));
    return 0;
}

// Google Benchmark of one compass + fusion cycle. Each benchmark iteration is
// one pass over a whole pre-generated stream, started like the daemon starts;
// the "cycle" counter is the mean time of one cycle over the pass.
#include <benchmark/benchmark.h>
#include <stdint.h>

#include <map>
#include <string>
#include <vector>

#include "bench_cycle.h"

namespace {

constexpr int32_t kPeriodMs = 10;              // time from the last sample to the next pass
constexpr int64_t kTimeBaseLimitMs = 1 << 30;  // keeps stamps well inside int32

// Time stamps keep rising across passes and scenarios: the fusion library has
// no reset and only looks at time differences.
int64_t g_time_base_ms = 0;

// Each scenario's stream, generated once on first use (outside the timing).
const std::vector<SensorSample> &stream_of(const BenchScenario &scenario) {
    static std::map<std::string, std::vector<SensorSample>> streams;
    auto it = streams.find(scenario.name);
    if (it == streams.end()) {
        it = streams.emplace(scenario.name, bench_generate(scenario)).first;
    }
    return it->second;
}

void run_pass(const std::vector<SensorSample> &samples) {
    const int32_t base = static_cast<int32_t>(g_time_base_ms);
    for (const SensorSample &s : samples) {
        bench_run_cycle(&s, base);
    }
    benchmark::DoNotOptimize(bench_last_output());
    g_time_base_ms += static_cast<int64_t>(samples.back().time_ms) + kPeriodMs;
    if (g_time_base_ms > kTimeBaseLimitMs) {
        g_time_base_ms = 0;
    }
}

void BM_Cycle(benchmark::State &state, const char *scenario_name) {
    const BenchScenario *scenario = bench_find_scenario(scenario_name);
    if (scenario == nullptr) {
        state.SkipWithError("unknown scenario");
        return;
    }
    const std::vector<SensorSample> &samples = stream_of(*scenario);
    for (auto _ : state) {
        state.PauseTiming();
        bench_start();
        state.ResumeTiming();
        run_pass(samples);
    }
    const double cycles = static_cast<double>(samples.size());
    state.counters["cycles"] = cycles;
    state.counters["cycle"] = benchmark::Counter(
        cycles, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

BENCHMARK_CAPTURE(BM_Cycle, rest, "rest")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Cycle, motion, "motion")->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

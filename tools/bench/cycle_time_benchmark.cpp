// Google Benchmark of one compass + fusion cycle. Each benchmark iteration is
// one pass over a whole pre-generated stream, started like the daemon starts;
// the "cycle" counter is the mean time of one cycle over the pass.
#include <benchmark/benchmark.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "bench_cycle.h"

namespace {

constexpr int32_t kPeriodMs = 10;              // time from the last sample to the next pass
constexpr int64_t kTimeBaseLimitMs = 1 << 30;  // keeps stamps well inside int32

struct Stream {
    const BenchScenario *scenario;
    std::vector<BenchSample> samples;
};

// Time stamps keep rising across passes and scenarios: the fusion library has
// no reset and only looks at time differences.
int64_t g_time_base_ms = 0;

void run_pass(const std::vector<BenchSample> &samples) {
    const int32_t base = static_cast<int32_t>(g_time_base_ms);
    for (const BenchSample &s : samples) {
        bench_run_cycle(&s, base);
    }
    benchmark::DoNotOptimize(bench_last_output());
    g_time_base_ms += static_cast<int64_t>(samples.back().time_ms) + kPeriodMs;
    if (g_time_base_ms > kTimeBaseLimitMs) {
        g_time_base_ms = 0;
    }
}

void BM_Cycle(benchmark::State &state, const Stream *stream) {
    for (auto _ : state) {
        state.PauseTiming();
        bench_start();
        state.ResumeTiming();
        run_pass(stream->samples);
    }
    const double cycles = static_cast<double>(stream->samples.size());
    state.counters["cycles"] = cycles;
    state.counters["cycle"] = benchmark::Counter(
        cycles, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

}  // namespace

int main(int argc, char **argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    int count = 0;
    const BenchScenario *scenarios = bench_scenarios(&count);
    std::vector<Stream> streams;
    streams.reserve(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
        streams.push_back({&scenarios[i], bench_generate(scenarios[i])});
    }
    for (const Stream &stream : streams) {
        benchmark::RegisterBenchmark((std::string("cycle/") + stream.scenario->name).c_str(),
                                     BM_Cycle, &stream)
            ->Unit(benchmark::kMillisecond);
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

// Cost of one fusion_update over generated sensor streams: a device lying
// still, and a device turning about every axis in turn. Run:
//   fusion_update_benchmark
//   valgrind --tool=callgrind fusion_update_benchmark --benchmark_filter=Motion
#include <benchmark/benchmark.h>
#include <math.h>

#include <cmath>
#include <vector>

#include "fusion.h"
#include "fusion_internal.h"

namespace {

constexpr int kStreamCycles = 100000;  // 1000 s at 10 ms
constexpr double kField = 3000.0;      // magnetometer counts
constexpr double kDip = 1.0;           // rad
constexpr double kScale = 0.07;        // deg/s per count

// Sensor readings for the attitude q (w, x, y, z), device to world.
FusionInput readings(const double q[4], const double rate_deg_s[3], int32_t t) {
    const double w = q[0], x = q[1], y = q[2], z = q[3];
    const double r[3][3] = {{1 - 2 * (y * y + z * z), 2 * (x * y - w * z), 2 * (x * z + w * y)},
                            {2 * (x * y + w * z), 1 - 2 * (x * x + z * z), 2 * (y * z - w * x)},
                            {2 * (x * z - w * y), 2 * (y * z + w * x), 1 - 2 * (x * x + y * y)}};
    const double up[3] = {0, 0, 1000};
    const double field[3] = {0, kField * std::cos(kDip), -kField * std::sin(kDip)};
    FusionInput in{};
    for (int c = 0; c < 3; ++c) {
        in.accel[c] =
            static_cast<int32_t>(std::lround(r[0][c] * up[0] + r[1][c] * up[1] + r[2][c] * up[2]));
        in.mag[c] = static_cast<int32_t>(
            std::lround(r[0][c] * field[0] + r[1][c] * field[1] + r[2][c] * field[2]));
        in.gyro[c] = 3 + static_cast<int32_t>(std::lround(rate_deg_s[c] / kScale));
    }
    in.time_ms = t;
    return in;
}

// moving: 4 s turns about x, y, z in turn at 60 deg/s, with 2 s pauses.
std::vector<FusionInput> stream(bool moving) {
    std::vector<FusionInput> out;
    out.reserve(kStreamCycles);
    double q[4] = {1, 0, 0, 0};
    for (int i = 0; i < kStreamCycles; ++i) {
        double rate[3] = {0, 0, 0};
        const int phase = i % 1800;  // 18 s: three turns and pauses
        if (moving && phase % 600 < 400) {
            rate[phase / 600] = 60.0;
        }
        // Body-frame rotation over 10 ms: q = q * dq.
        const double wx = rate[0] * M_PI / 180.0, wy = rate[1] * M_PI / 180.0,
                     wz = rate[2] * M_PI / 180.0;
        const double angle = std::sqrt(wx * wx + wy * wy + wz * wz) * 0.01;
        if (angle > 0) {
            const double s = std::sin(angle / 2) / (angle / 0.01);
            const double d[4] = {std::cos(angle / 2), wx * s, wy * s, wz * s};
            const double n[4] = {q[0] * d[0] - q[1] * d[1] - q[2] * d[2] - q[3] * d[3],
                                 q[0] * d[1] + q[1] * d[0] + q[2] * d[3] - q[3] * d[2],
                                 q[0] * d[2] - q[1] * d[3] + q[2] * d[0] + q[3] * d[1],
                                 q[0] * d[3] + q[1] * d[2] - q[2] * d[1] + q[3] * d[0]};
            for (int k = 0; k < 4; ++k)
                q[k] = n[k];
        }
        out.push_back(readings(q, rate, 10 * i));
    }
    return out;
}

void run(benchmark::State &state, bool moving) {
    const std::vector<FusionInput> inputs = stream(moving);
    g_fusion = kFusionInitialState;
    fusion_set_param(FUSION_PARAM_SMOOTHING_EXPONENT, 0.1f);
    size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(fusion_update(inputs[i]));
        if (++i == inputs.size()) {
            i = 0;
            state.PauseTiming();
            g_fusion = kFusionInitialState;
            fusion_set_param(FUSION_PARAM_SMOOTHING_EXPONENT, 0.1f);
            state.ResumeTiming();
        }
    }
}

void BM_FusionUpdateRest(benchmark::State &state) {
    run(state, false);
}
void BM_FusionUpdateMotion(benchmark::State &state) {
    run(state, true);
}

BENCHMARK(BM_FusionUpdateRest)->Iterations(kStreamCycles);
BENCHMARK(BM_FusionUpdateMotion)->Iterations(kStreamCycles);

}  // namespace

BENCHMARK_MAIN();

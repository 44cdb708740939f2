#include "bench_cycle.h"

#include <math.h>
#include <string.h>

#include "compass.h"
#include "cycle_compute.h"
#include "data_files.h"
#include "main_loop.h"
#include "motion.h"

namespace {

constexpr int kStateBufferBytes = 200;  // room for the 172-byte blob

constexpr uint64_t kSeed = 7;
// One tour of the generator is eight 150-cycle still spells and eight full
// turns of 800 cycles at 45 deg/s (7,600 cycles); 14 of them end the stream
// on a whole turn, so a wrap to the start is no jump in attitude.
constexpr int kRestCycles = 100000;
constexpr int kMotionCycles = 14 * 7600;

const BenchScenario kScenarios[] = {
    {"rest", "still", kRestCycles},
    {"motion", "tour", kMotionCycles},
};

struct BenchState {
    bool have_initial_blob;
    unsigned char initial_blob[kStateBufferBytes];
    int32_t stored_level;  // as the daemon keeps them
    int32_t last_accuracy;
    CycleOutcome outcome;
    SensorReport report;
};

BenchState g_bench;

int16_t saturate_int16(int32_t v) {
    if (v > INT16_MAX) {
        return INT16_MAX;
    }
    if (v < INT16_MIN) {
        return INT16_MIN;
    }
    return static_cast<int16_t>(v);
}

}  // namespace

const BenchScenario *bench_scenarios(int *count) {
    *count = static_cast<int>(sizeof(kScenarios) / sizeof(kScenarios[0]));
    return kScenarios;
}

const BenchScenario *bench_find_scenario(const char *name) {
    for (const BenchScenario &s : kScenarios) {
        if (strcmp(s.name, name) == 0) {
            return &s;
        }
    }
    return nullptr;
}

std::vector<SensorSample> bench_generate(const BenchScenario &scenario) {
    MotionConfig config;
    config.kind = scenario.motion_kind;
    config.cycles = scenario.cycles;
    config.seed = kSeed;
    const std::vector<MotionSample> motion = motion_generate(config);
    std::vector<SensorSample> out;
    out.reserve(motion.size());
    for (const MotionSample &m : motion) {
        SensorSample s;
        s.accel_x = saturate_int16(m.axes[0]);
        s.accel_y = saturate_int16(m.axes[1]);
        s.accel_z = saturate_int16(m.axes[2]);
        s.mag_x = saturate_int16(m.axes[3]);
        s.mag_y = saturate_int16(m.axes[4]);
        s.mag_z = saturate_int16(m.axes[5]);
        s.gyro_x = saturate_int16(m.axes[6]);
        s.gyro_y = saturate_int16(m.axes[7]);
        s.gyro_z = saturate_int16(m.axes[8]);
        s.time_ms = static_cast<int32_t>(lround(m.time_ms));
        out.push_back(s);
    }
    return out;
}

void bench_start(void) {
    daemon_configure_libraries();
    // The default offsets fit in int16.
    compass_set_offsets(static_cast<int16_t>(CALIBRATION_DEFAULT_X),
                        static_cast<int16_t>(CALIBRATION_DEFAULT_Y),
                        static_cast<int16_t>(CALIBRATION_DEFAULT_Z));
    g_bench.stored_level = CALIBRATION_DEFAULT_LEVEL;
    g_bench.last_accuracy = 0;
    if (fusion_state_size() > kStateBufferBytes) {
        return;
    }
    if (!g_bench.have_initial_blob) {
        fusion_export_state(g_bench.initial_blob);
        g_bench.have_initial_blob = true;
    } else {
        fusion_import_state(g_bench.initial_blob);
    }
}

void bench_run_cycle(const SensorSample *sample, int32_t time_base_ms) {
    SensorSample s = *sample;
    s.time_ms = sample->time_ms + time_base_ms;
    // The report words and what the daemon then writes or sends are left out.
    daemon_cycle_compute(&s, &g_bench.stored_level, &g_bench.last_accuracy, &g_bench.outcome);
}

void bench_fill_report(const SensorSample *sample) {
    if (g_bench.outcome.reported != 0) {
        daemon_fill_report(sample, &g_bench.outcome, g_bench.last_accuracy, &g_bench.report);
    }
}

FusionOutput bench_last_output(void) {
    return g_bench.outcome.fusion;
}

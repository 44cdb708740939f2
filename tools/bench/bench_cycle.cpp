#include "bench_cycle.h"

#include <math.h>
#include <string.h>

#include "compass.h"
#include "motion.h"

namespace {

// The daemon's start-up values.
constexpr int16_t kGravityCounts = 1000;
constexpr int16_t kFieldRange = 1000;     // counts
constexpr int16_t kDefaultOffsetX = 100;  // counts
constexpr int16_t kDefaultOffsetY = 230;
constexpr int16_t kDefaultOffsetZ = 1450;
constexpr int32_t kFusionMode = 2;  // complementary blend
constexpr int32_t kSmoothingEnabled = 1;
constexpr int32_t kGyroHeadingEnabled = 0;
constexpr int32_t kSmoothingExponentParam = 4;
constexpr float kSmoothingExponent = 0.1f;  // stored truncated: exponent 0
// Fusion input scale: 1000 per g from the sensor's 1024 per g.
constexpr int32_t kFusionAccelPerG = 1000;
constexpr int32_t kSensorAccelPerG = 1024;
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
    FusionOutput last_output;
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

std::vector<BenchSample> bench_generate(const BenchScenario &scenario) {
    MotionConfig config;
    config.kind = scenario.motion_kind;
    config.cycles = scenario.cycles;
    config.seed = kSeed;
    const std::vector<MotionSample> motion = motion_generate(config);
    std::vector<BenchSample> out;
    out.reserve(motion.size());
    for (const MotionSample &m : motion) {
        BenchSample s;
        for (int i = 0; i < 3; ++i) {
            s.accel[i] = saturate_int16(m.axes[i]);
            s.mag[i] = saturate_int16(m.axes[3 + i]);
            s.gyro[i] = saturate_int16(m.axes[6 + i]);
        }
        s.time_ms = static_cast<int32_t>(lround(m.time_ms));
        out.push_back(s);
    }
    return out;
}

void bench_start(void) {
    compass_init(kGravityCounts, kFieldRange);
    fusion_set_mode(kFusionMode);
    fusion_set_smoothing(kSmoothingEnabled);
    fusion_set_gyro_heading(kGyroHeadingEnabled);
    fusion_set_param(kSmoothingExponentParam, kSmoothingExponent);
    compass_enable_continuous_calibration();
    compass_set_offsets(kDefaultOffsetX, kDefaultOffsetY, kDefaultOffsetZ);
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

void bench_run_cycle(const BenchSample *sample, int32_t time_base_ms) {
    int16_t bx;
    int16_t by;
    int16_t bz;
    compass_get_offsets(&bx, &by, &bz);

    CompassSample cs;
    cs.accel_x = sample->accel[0];
    cs.accel_y = sample->accel[1];
    cs.accel_z = sample->accel[2];
    cs.mag_x = sample->mag[0];
    cs.mag_y = sample->mag[1];
    cs.mag_z = sample->mag[2];
    cs.time_ms = sample->time_ms + time_base_ms;
    compass_update(&cs);
    if (compass_has_offsets() == 0) {
        return;
    }

    int16_t ox;
    int16_t oy;
    int16_t oz;
    compass_get_offsets(&ox, &oy, &oz);
    if (ox != bx || oy != by || oz != bz) {
        // The daemon reads the accuracy here to decide on a file save.
        volatile float accuracy = compass_get_accuracy();
        (void)accuracy;
    }

    FusionInput in;
    for (int i = 0; i < 3; ++i) {
        in.accel[i] = (sample->accel[i] * kFusionAccelPerG) / kSensorAccelPerG;
        in.gyro[i] = sample->gyro[i];
    }
    in.mag[0] = sample->mag[0] - ox;
    in.mag[1] = sample->mag[1] - oy;
    in.mag[2] = sample->mag[2] - oz;
    in.azimuth = compass_get_azimuth();
    in.pitch = compass_get_pitch();
    in.roll = compass_get_roll();
    in.time_ms = cs.time_ms;
    g_bench.last_output = fusion_update(in);
}

FusionOutput bench_last_output(void) {
    return g_bench.last_output;
}

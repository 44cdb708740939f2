#include "fusion_stage.h"

#include <stddef.h>
#include <stdint.h>

#include "daemon_settings.h"
#include "data_files.h"
#include "float_to_int32.h"

namespace {

constexpr size_t kStateBufferBytes = 200;  // room for the 172-byte blob
// Accelerometer: the device gives 1024 counts per g, the fusion input takes 1000.
constexpr int32_t kFusionCountsPerG = 1000;
constexpr int32_t kDeviceCountsPerG = 1024;
constexpr float kWordsPerUnit = 100000000.0f;  // m/s^2 and quaternion in 1e-8; exact in float

// Everything the stage keeps between calls; fixed storage, lives for the run.
struct FusionStageState {
    int32_t save_counter;  // reported cycles since start or since the last save
    int reseed;            // nonzero: the next step takes the reference attitude
    unsigned char import_buffer[kStateBufferBytes];
    unsigned char export_buffer[kStateBufferBytes];
};

FusionStageState g_fusion_stage;

// The blob size when the buffers can hold it, otherwise 0 (nothing is loaded or saved).
size_t state_bytes(void) {
    const int32_t size = fusion_state_size();
    if (size <= 0 || static_cast<size_t>(size) > kStateBufferBytes) {
        return 0;
    }
    return static_cast<size_t>(size);
}

}  // namespace

void fusion_stage_configure(void) {
    fusion_set_mode(kFusionMode);
    fusion_set_smoothing(kSmoothingEnabled);
    fusion_set_gyro_heading(kGyroHeadingEnabled);
    fusion_set_param(FUSION_PARAM_SMOOTHING_EXPONENT, kSmoothingExponent);
}

void fusion_stage_restore(void) {
    const size_t size = state_bytes();
    if (size == 0) {
        return;
    }
    // load_fusion_state clears the buffer first: a short file leaves zeros behind.
    if (load_fusion_state(g_fusion_stage.import_buffer, size) == 0) {
        fusion_import_state(g_fusion_stage.import_buffer);
    }
}

int32_t fusion_stage_accel(int16_t raw) {
    // |raw| * 1000 stays below 2^25: no overflow.
    return (static_cast<int32_t>(raw) * kFusionCountsPerG) / kDeviceCountsPerG;
}

FusionInput fusion_stage_input(const SensorSample *sample, int16_t ox, int16_t oy, int16_t oz,
                               int16_t azimuth, int16_t pitch, int16_t roll) {
    FusionInput input;
    input.accel[0] = fusion_stage_accel(sample->accel_x);
    input.accel[1] = fusion_stage_accel(sample->accel_y);
    input.accel[2] = fusion_stage_accel(sample->accel_z);
    input.mag[0] = static_cast<int32_t>(sample->mag_x) - static_cast<int32_t>(ox);
    input.mag[1] = static_cast<int32_t>(sample->mag_y) - static_cast<int32_t>(oy);
    input.mag[2] = static_cast<int32_t>(sample->mag_z) - static_cast<int32_t>(oz);
    input.gyro[0] = sample->gyro_x;
    input.gyro[1] = sample->gyro_y;
    input.gyro[2] = sample->gyro_z;
    input.azimuth = azimuth;
    input.pitch = pitch;
    input.roll = roll;
    input.time_ms = sample->time_ms;
    return input;
}

void fusion_stage_fill_words(SensorReport *report, FusionOutput out) {
    Quat q = out.orientation;
    // Only x, y, z are sent; the driver takes w >= 0. NaN < 0 and -0.0 < 0 are false.
    if (q.w < 0.0f) {
        q.x = -q.x;
        q.y = -q.y;
        q.z = -q.z;
    }
    report->gravity_x = float_to_int32_saturated(out.gravity.x * kWordsPerUnit);
    report->gravity_y = float_to_int32_saturated(out.gravity.y * kWordsPerUnit);
    report->gravity_z = float_to_int32_saturated(out.gravity.z * kWordsPerUnit);
    report->linear_accel_x = float_to_int32_saturated(out.linear_accel.x * kWordsPerUnit);
    report->linear_accel_y = float_to_int32_saturated(out.linear_accel.y * kWordsPerUnit);
    report->linear_accel_z = float_to_int32_saturated(out.linear_accel.z * kWordsPerUnit);
    report->rotation_x = float_to_int32_saturated(q.x * kWordsPerUnit);
    report->rotation_y = float_to_int32_saturated(q.y * kWordsPerUnit);
    report->rotation_z = float_to_int32_saturated(q.z * kWordsPerUnit);
}

int fusion_stage_cycle(const SensorSample *sample, int16_t ox, int16_t oy, int16_t oz,
                       int16_t azimuth, int16_t pitch, int16_t roll, FusionOutput *out) {
    // One step in the reference mode sets the attitude to this sample's reference.
    if (g_fusion_stage.reseed != 0) {
        fusion_set_mode(FUSION_MODE_REFERENCE);
    }
    *out = fusion_update(fusion_stage_input(sample, ox, oy, oz, azimuth, pitch, roll));
    if (g_fusion_stage.reseed != 0) {
        fusion_set_mode(kFusionMode);
        g_fusion_stage.reseed = 0;
    }

    const int32_t n = g_fusion_stage.save_counter;
    g_fusion_stage.save_counter = n + 1;  // reset below long before it could overflow
    // n cycles came before this one since the last save: this one ends the period.
    if (n + 1 >= kFusionStateSavePeriod) {
        // Whether or not the save then succeeds, the next one comes a full period later.
        g_fusion_stage.save_counter = 0;
        return 1;
    }
    return 0;
}

void fusion_stage_resume(void) {
    g_fusion_stage.reseed = 1;
}

void fusion_stage_save(void) {
    const size_t size = state_bytes();
    if (size == 0) {
        return;
    }
    fusion_export_state(g_fusion_stage.export_buffer);
    // A failed save is logged by save_fusion_state.
    save_fusion_state(g_fusion_stage.export_buffer, size);
}

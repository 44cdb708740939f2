// Fusion library: fuses accelerometer, magnetometer and gyroscope samples into
// a drift-corrected attitude, gravity and linear acceleration, and learns the
// gyroscope bias, rest thresholds, sensitivities and attitude jitter.
//
// All state lives in one process-wide static record that starts from fixed
// initial values; there is no init or reset call. Every entry point runs on the
// host's one thread, none allocates, does I/O or reports an error.
//
// World frame: x east, y magnetic north, z up. An attitude rotates device
// coordinates into the world frame; a device lying flat, face up, top edge
// toward magnetic north has the attitude (1, 0, 0, 0).
#ifndef KESTREL_FUSION_FUSION_H
#define KESTREL_FUSION_FUSION_H

#include <stdint.h>

#include "quat.h"

// One sensor cycle, thirteen int32 words.
struct FusionInput {
    int32_t accel[3];  // 1000 per g
    int32_t mag[3];    // counts, hard-iron offsets removed
    int32_t gyro[3];   // raw counts, bias not removed
    int32_t azimuth;   // whole degrees from the compass; carried, not used
    int32_t pitch;     // whole degrees; carried, not used
    int32_t roll;      // whole degrees; carried, not used
    int32_t time_ms;   // sample time stamp; only differences are used
};

// Result of one cycle, ten floats.
struct FusionOutput {
    Quat orientation;   // unit, w >= 0, device to east-north-up
    Vec3 gravity;       // m/s^2 in device axes, length 9.8, points up
    Vec3 linear_accel;  // m/s^2, accelerometer minus gravity
};

// One accepted gyroscope sensitivity calibration, ten 32-bit words; the same
// order is its layout in the state blob.
struct ScaleRecord {
    float angle[3];              // rotation integrated about x, y, z, rad
    int32_t mag_sq_start;        // squared magnetometer magnitude at motion start
    int32_t mag_sq_end;          // squared magnetometer magnitude at evaluation
    int32_t start_time;          // ms
    int32_t duration;            // ms
    float nominal_path_ratio;    // >= 1
    float reference_path_ratio;  // >= 1
    float scale;                 // degrees per second per count
};

// Tuning-parameter ids of fusion_set_param / fusion_get_param.
enum FusionParam {
    FUSION_PARAM_JITTER_REFERENCE = 1,         // float, read only
    FUSION_PARAM_SMOOTHING_WEIGHT = 2,         // float, read only
    FUSION_PARAM_JITTER_MULTIPLIER = 3,        // float
    FUSION_PARAM_SMOOTHING_EXPONENT = 4,       // int32
    FUSION_PARAM_GYRO_SCALE_X = 5,             // float, read only
    FUSION_PARAM_GYRO_SCALE_Y = 6,             // float, read only
    FUSION_PARAM_GYRO_SCALE_Z = 7,             // float, read only
    FUSION_PARAM_RATE_LIMIT = 8,               // float, deg/s
    FUSION_PARAM_BLEND_GAIN = 9,               // float
    FUSION_PARAM_RATE_FACTOR = 10,             // float, read only
    FUSION_PARAM_RESERVED = 11,                // float, read only
    FUSION_PARAM_ACCEL_FACTOR = 12,            // float, read only
    FUSION_PARAM_BLEND_WEIGHT = 13,            // float, read only
    FUSION_PARAM_ACCEL_NOISE_MULTIPLIER = 14,  // float
    FUSION_PARAM_REST_RAISE_FACTOR = 15,       // int32
    FUSION_PARAM_REST_RAISE_STEP = 16,         // int32
    FUSION_PARAM_REST_RAISE_INTERVAL = 17,     // int32, ms
    FUSION_PARAM_MIN_ACCEL_NORM = 18,          // int32, accelerometer units
    FUSION_PARAM_LEARN_REST_RATE = 19,         // float, rad/s
    FUSION_PARAM_LEARN_REF_COUNT = 20,         // int32, at most 10
    FUSION_PARAM_ACCEL_WINDOW = 21,            // int32, kept within 1..15
    FUSION_PARAM_HEADING_RATE_LIMIT = 22,      // float, rad/s
};

// Layout of the state blob (the daemon's "/data/sensor/sensors_fusion.dat"):
// little-endian 32-bit words; a section is restored only when its tag matches,
// and nothing at all unless both markers do.
constexpr int32_t FUSION_STATE_BYTES = 172;
constexpr uint32_t FUSION_STATE_START_MARKER = 0x12345678u;
constexpr uint32_t FUSION_STATE_END_MARKER = 0x87654321u;
constexpr int32_t FUSION_STATE_OFFSET_START = 0;
constexpr int32_t FUSION_STATE_OFFSET_BIAS_TAG = 4;        // FUSION_STATE_TAG_BIAS
constexpr int32_t FUSION_STATE_OFFSET_BIAS = 8;            // gyroscope bias x, y, z: float, counts
constexpr int32_t FUSION_STATE_OFFSET_THRESHOLD_TAG = 20;  // FUSION_STATE_TAG_THRESHOLDS
constexpr int32_t FUSION_STATE_OFFSET_THRESHOLDS = 24;     // rest thresholds x, y, z: int32
constexpr int32_t FUSION_STATE_OFFSET_RECORD_TAG = 36;     // FUSION_STATE_TAG_RECORDS
constexpr int32_t FUSION_STATE_OFFSET_RECORDS = 40;        // ScaleRecord x, y, z
constexpr int32_t FUSION_STATE_RECORD_BYTES = 40;
constexpr int32_t FUSION_STATE_OFFSET_JITTER_TAG = 160;  // FUSION_STATE_TAG_JITTER
constexpr int32_t FUSION_STATE_OFFSET_JITTER = 164;      // jitter reference: float, rad per cycle
constexpr int32_t FUSION_STATE_OFFSET_END = 168;
constexpr int32_t FUSION_STATE_TAG_BIAS = 1;
constexpr int32_t FUSION_STATE_TAG_THRESHOLDS = 2;
constexpr int32_t FUSION_STATE_TAG_RECORDS = 5;
constexpr int32_t FUSION_STATE_TAG_JITTER = 6;

// Size of the state blob in bytes (FUSION_STATE_BYTES).
int32_t fusion_state_size(void);
// Writes the state blob (at least fusion_state_size() bytes) from the live state.
void fusion_export_state(void *buffer);
// Restores gyroscope bias, rest thresholds, scale records and jitter reference
// from a blob of fusion_state_size() bytes; a blob with wrong markers is ignored.
void fusion_import_state(const void *buffer);

// Attitude modes of fusion_set_mode. Any other value holds the attitude that
// the first cycle seeded.
enum FusionMode {
    FUSION_MODE_GYRO = 0,       // gyroscope propagation from the previous attitude
    FUSION_MODE_REFERENCE = 1,  // accelerometer and magnetometer alone
    FUSION_MODE_BLEND = 2,      // complementary blend of the two (the initial mode)
    // Blend whose reference takes its heading from the gyroscope; the
    // magnetometer gives it on the first cycle only.
    FUSION_MODE_BLEND_GYRO_HEADING = 3,
};

// Selects the attitude mode (a FusionMode value); stored without validation.
void fusion_set_mode(int32_t mode);
// Nonzero: the output attitude passes through the output smoothing.
void fusion_set_smoothing(int32_t enabled);
// Nonzero: in FUSION_MODE_BLEND the reference takes its heading from the gyroscope while
// the device turns slowly.
void fusion_set_gyro_heading(int32_t enabled);
// Nonzero: learn gyroscope sensitivities and adopt the stored ones; zero: reset
// the sensitivities to the nominal 0.07 deg/s per count.
void fusion_set_scale_learning(int32_t enabled);
// 1 once after learning changed the sensitivity of axis 0..2, otherwise 0.
int32_t fusion_take_scale_update(int32_t axis);

// Stores a tuning parameter (float ids unchanged, int ids truncated toward
// zero); read-only and unknown ids are ignored.
void fusion_set_param(int32_t id, float value);
// The parameter's stored 32 bits, unconverted (float or int32 by id); 0 for an
// unknown id.
uint32_t fusion_get_param(int32_t id);

// One sensor cycle.
FusionOutput fusion_update(FusionInput input);

#endif  // KESTREL_FUSION_FUSION_H

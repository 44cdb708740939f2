// Internal interface of the fusion library: the state record and the pipeline
// stages. Used by the library's own sources and its tests only.
#ifndef KESTREL_FUSION_FUSION_INTERNAL_H
#define KESTREL_FUSION_FUSION_INTERNAL_H

#include <stdint.h>

#include "float_to_int32.h"
#include "fusion.h"
#include "quat.h"

constexpr int kRestRingSize = 32;          // accepted gyroscope samples in the window
constexpr int kAccelWindowCapacity = 15;   // entries of the accelerometer ring
constexpr int kDeviationHistorySize = 50;  // accelerometer deviations kept
constexpr int kStepAngleCount = 16;        // per-cycle step angles kept
constexpr int kStepMeanCount = 4;          // 16-cycle means kept
constexpr int kHypothesisCount = 7;        // scale-learning attitude hypotheses
constexpr int kLearnRefCapacity = 10;      // reference attitudes averaged at most

// Hypothesis slots of learn_hyp.
enum {
    kHypHighX = 0,
    kHypHighY = 1,
    kHypHighZ = 2,
    kHypLowX = 3,
    kHypLowY = 4,
    kHypLowZ = 5,
    kHypNominal = 6,
};

// Values of learn_state.
enum : uint8_t {
    kLearnArmed = 1,
    kLearnCollecting = 2,
    kLearnEvaluating = 3,
};

struct FusionState {
    // Configuration.
    int32_t mode;
    int32_t smoothing_enabled;
    int32_t scale_learning_enabled;
    int32_t gyro_heading_enabled;
    uint8_t first_run;

    // Attitudes.
    Quat attitude;
    Quat output_attitude;
    Quat gyro_attitude;
    Quat reference_attitude;

    // Rest detection and gyroscope bias.
    int32_t rest_threshold[3];
    int32_t rest_count;
    int32_t rest_last_time;
    int32_t rest_last_raise;
    int32_t rest_ring[kRestRingSize][3];
    int32_t rest_diff[kRestRingSize][3];
    int32_t gyro_activity[3];
    float gyro_bias[3];  // raw counts

    // Gyroscope propagation.
    int32_t gyro_last_time;  // ms; kNoPreviousStep before the first step
    float gyro_dt;           // s
    float gyro_rate[3];      // rad/s
    float gyro_prev_rate[3];
    float gyro_scale[3];  // deg/s per count

    // Scale learning.
    uint8_t learn_state;
    Quat learn_hyp[kHypothesisCount];
    Quat learn_ref[kLearnRefCapacity];
    int32_t learn_ref_count;
    Quat learn_ref_mean;
    ScaleRecord learn_record;
    ScaleRecord scale_records[3];
    uint8_t scale_updated[3];

    // Levels shared between the core and the filters.
    float accel_noise_level;
    int32_t accel_deviation_history[kDeviationHistorySize];
    int32_t accel_deviation_count;
    float learned_jitter;    // rad per cycle
    float jitter_reference;  // rad per cycle

    // Tuning parameters (ids in FusionParam).
    float smoothing_weight;
    float jitter_multiplier;
    int32_t smoothing_exponent;
    float rate_limit;  // deg/s
    float blend_gain;
    float rate_factor;
    float reserved_param;
    float accel_factor;
    float blend_weight;
    float accel_noise_multiplier;
    int32_t rest_raise_factor;
    int32_t rest_raise_step;
    int32_t rest_raise_interval;  // ms
    int32_t min_accel_norm;       // accelerometer units
    float learn_rest_rate;        // rad/s
    int32_t learn_ref_samples;
    int32_t accel_window;      // entries, 1..15
    float heading_rate_limit;  // rad/s

    // Absolute attitude.
    Vec3 heading_reference;

    // Complementary blend.
    int32_t accel_window_samples[kAccelWindowCapacity][3];
    int32_t accel_window_count;
    // Wrapping sums of the first accel_window_sum_size entries per axis, kept
    // up to date by accel_deviation (the only writer of the entries); 0: not
    // formed yet. Integer sums do not depend on the order of the additions.
    int32_t accel_window_sum[3];
    int32_t accel_window_sum_size;

    // Output smoothing.
    Quat smoother_attitude;
    Quat step_previous;
    float step_angles[kStepAngleCount];
    int32_t step_count;
    float step_means[kStepMeanCount];
    int32_t step_mean_count;
};

// The one state record, and the values it holds at process start (the export
// falls back on them for a group that is not finite; tests copy them back to
// start each case from a fresh process state).
extern FusionState g_fusion;
extern const FusionState kFusionInitialState;

// Time stamp value meaning "no previous propagation step", ms.
constexpr int32_t kNoPreviousStep = 12345678;
// Nominal gyroscope sensitivity, deg/s per count.
constexpr float kNominalGyroScale = 0.07f;
// Bounds of the learned sensitivity, deg/s per count: 0.07f - 0.0055f in float
// (one ulp above the float nearest to 0.0645) and 0.07 + 0.0055.
constexpr float kScaleLow = 0.064500004f;
constexpr float kScaleHigh = 0.0755f;
// Degrees per radian as used throughout the library (not 180/pi).
constexpr float kDegPerRad = 57.296f;

// Wrapping 32-bit arithmetic (two's complement) without signed overflow.
inline int32_t wrap_add(int32_t a, int32_t b) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}
inline int32_t wrap_sub(int32_t a, int32_t b) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b));
}
inline int32_t wrap_mul(int32_t a, int32_t b) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) * static_cast<uint32_t>(b));
}
inline int32_t wrap_abs(int32_t a) {
    return a < 0 ? static_cast<int32_t>(0u - static_cast<uint32_t>(a)) : a;
}
// a mod n in 0..n-1 for n > 0, also for negative a.
inline int32_t ring_index(int32_t a, int32_t n) {
    int32_t r = a % n;
    return r < 0 ? r + n : r;
}
// Advances an ever-incrementing cycle counter by one. At INT32_MAX it steps
// back by kCounterRebase, a multiple of every ring length and period the
// counters are taken modulo of (1..16, 50, 64), so indices and "every n-th
// call" phases carry on unchanged and the counter stays far above every
// "count > n" threshold.
constexpr int32_t kCounterRebase = 14414400 * 148;  // 14414400 = lcm(1..16, 50, 64)
inline int32_t counter_advance(int32_t c) {
    return c == INT32_MAX ? c - kCounterRebase + 1 : c + 1;
}
// x*x + y*y + z*z computed exactly, saturated to the int32 range.
int32_t squared_magnitude_saturated(const int32_t v[3]);

// Pipeline stages, in the order fusion_update runs them.
void gyro_bias_update(FusionInput input);
Quat gyro_propagate(FusionInput input);
Quat quat_integrate_rate(Quat q, Vec3 rate);
Quat attitude_from_vectors(FusionInput input);
Quat attitude_from_accel_mag(FusionInput input);
Quat attitude_from_accel_gyro_heading(FusionInput input);
Quat attitude_select_heading_source(FusionInput input);
void gyro_scale_learn(FusionInput input);
void gyro_scale_evaluate(FusionInput input);
float accel_deviation(int32_t ax, int32_t ay, int32_t az);
Quat blend_attitude(FusionInput input);
float attitude_step_angle(Quat q);
Quat smooth_attitude(Quat q);
Vec3 gravity_from_attitude(Quat q, FusionInput input);
Vec3 linear_acceleration(Vec3 gravity, FusionInput input);

// Scale adoption rule of import and fusion_set_scale_learning.
void scale_adopt_records(void);

#endif  // KESTREL_FUSION_FUSION_INTERNAL_H

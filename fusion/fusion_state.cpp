// The fusion library's one state record, its configuration setters and the
// tuning-parameter interface.
#include <math.h>
#include <string.h>

#include "fusion.h"
#include "fusion_internal.h"

namespace {

// Default calibration record per axis: a 270-degree turn about that axis.
constexpr float kDefaultRecordMainAngle = 4.7123709f;  // rad
constexpr float kDefaultRecordOffAngle = 0.67319584f;  // rad
constexpr int32_t kDefaultRecordMagSqStart = 302500;   // counts^2
constexpr int32_t kDefaultRecordMagSqEnd = 202500;     // counts^2
constexpr int32_t kDefaultRecordDuration = 1000;       // ms
constexpr float kDefaultRecordPathRatio = 1.2f;  // angle via the middle attitude / direct, >= 1

// Initial values of the state record. Activities and deviations are sums and
// means of raw-count differences: gyroscope counts, accelerometer 1000 per g.
constexpr int32_t kInitialMode = FUSION_MODE_BLEND;
constexpr int32_t kInitialSmoothingEnabled = 1;
constexpr int32_t kInitialScaleLearningEnabled = 1;
constexpr int32_t kInitialGyroHeadingEnabled = 0;
constexpr int32_t kInitialRestThreshold = 3200;   // window activity sum per axis, gyro counts
constexpr float kInitialAccelNoiseLevel = 15.0f;  // mean accelerometer deviation at rest
constexpr float kInitialJitter = 0.002f;          // attitude jitter, rad per cycle
// Tuning parameters (FusionParam).
constexpr float kInitialSmoothingWeight = 1.0f;        // last smoothing weight, 0..1
constexpr float kInitialJitterMultiplier = 3.0f;       // times the jitter reference
constexpr int32_t kInitialSmoothingExponent = 3;       // power 1..4 applied to the weight
constexpr float kInitialRateLimit = 100.0f;            // deg/s at which the rate factor reaches 0
constexpr float kInitialBlendGain = 0.1f;              // largest blend gain per cycle
constexpr float kInitialBlendFactor = 1.0f;            // rate and accel factors, blend weight: full
constexpr float kInitialReservedParam = 1.0f;          // never changes
constexpr float kInitialAccelNoiseMultiplier = 3.5f;   // times the accelerometer noise level
constexpr int32_t kInitialRestRaiseFactor = 2;         // activity below threshold x 2 raises it
constexpr int32_t kInitialRestRaiseStep = 1;           // gyro counts per raise
constexpr int32_t kInitialRestRaiseInterval = 300;     // ms between raises at least
constexpr int32_t kInitialMinAccelNorm = 600;          // 1000 per g: 0.6 g
constexpr float kInitialLearnRestRate = 0.036651772f;  // rad/s: 2.1 deg/s / 57.296
constexpr int32_t kInitialLearnRefSamples = 3;         // reference attitudes averaged
constexpr int32_t kInitialAccelWindow = 4;             // entries of the accelerometer window
constexpr float kInitialHeadingRateLimit = 29.05f;     // summed absolute rate, rad/s

// accel_window must index a 15-entry ring and divide a sum: the setter clamps
// it into 1..15.
constexpr int32_t kAccelWindowMin = 1;
constexpr int32_t kAccelWindowMax = kAccelWindowCapacity;

constexpr ScaleRecord default_scale_record(int axis) {
    ScaleRecord r{};
    for (int i = 0; i < 3; ++i) {
        r.angle[i] = i == axis ? kDefaultRecordMainAngle : kDefaultRecordOffAngle;
    }
    r.mag_sq_start = kDefaultRecordMagSqStart;
    r.mag_sq_end = kDefaultRecordMagSqEnd;
    r.start_time = 0;
    r.duration = kDefaultRecordDuration;
    r.nominal_path_ratio = kDefaultRecordPathRatio;
    r.reference_path_ratio = kDefaultRecordPathRatio;
    r.scale = kNominalGyroScale;
    return r;
}

constexpr FusionState initial_state() {
    constexpr Quat kIdentity{1.0f, 0.0f, 0.0f, 0.0f};
    FusionState s{};  // everything not listed starts as all bits zero
    s.mode = kInitialMode;
    s.smoothing_enabled = kInitialSmoothingEnabled;
    s.scale_learning_enabled = kInitialScaleLearningEnabled;
    s.gyro_heading_enabled = kInitialGyroHeadingEnabled;
    s.first_run = 1;
    s.attitude = kIdentity;
    s.output_attitude = kIdentity;
    for (int i = 0; i < 3; ++i) {
        s.rest_threshold[i] = kInitialRestThreshold;
        s.gyro_scale[i] = kNominalGyroScale;
        s.scale_records[i] = default_scale_record(i);
    }
    s.gyro_last_time = kNoPreviousStep;
    s.learn_state = kLearnArmed;
    for (int i = 0; i < kHypothesisCount; ++i) {
        s.learn_hyp[i] = kIdentity;
    }
    s.accel_noise_level = kInitialAccelNoiseLevel;
    s.learned_jitter = kInitialJitter;
    s.jitter_reference = kInitialJitter;
    s.smoothing_weight = kInitialSmoothingWeight;
    s.jitter_multiplier = kInitialJitterMultiplier;
    s.smoothing_exponent = kInitialSmoothingExponent;
    s.rate_limit = kInitialRateLimit;
    s.blend_gain = kInitialBlendGain;
    s.rate_factor = kInitialBlendFactor;
    s.reserved_param = kInitialReservedParam;
    s.accel_factor = kInitialBlendFactor;
    s.blend_weight = kInitialBlendFactor;
    s.accel_noise_multiplier = kInitialAccelNoiseMultiplier;
    s.rest_raise_factor = kInitialRestRaiseFactor;
    s.rest_raise_step = kInitialRestRaiseStep;
    s.rest_raise_interval = kInitialRestRaiseInterval;
    s.min_accel_norm = kInitialMinAccelNorm;
    s.learn_rest_rate = kInitialLearnRestRate;
    s.learn_ref_samples = kInitialLearnRefSamples;
    s.accel_window = kInitialAccelWindow;
    s.heading_rate_limit = kInitialHeadingRateLimit;
    s.smoother_attitude = kIdentity;
    s.step_previous = kIdentity;
    return s;
}

void store_word(void *field, const void *value) {
    memcpy(field, value, 4);
}

// Address of the 32-bit field of parameter id 1..22, or nullptr.
void *param_field(int32_t id) {
    FusionState &s = g_fusion;
    switch (id) {
        case FUSION_PARAM_JITTER_REFERENCE:
            return &s.jitter_reference;
        case FUSION_PARAM_SMOOTHING_WEIGHT:
            return &s.smoothing_weight;
        case FUSION_PARAM_JITTER_MULTIPLIER:
            return &s.jitter_multiplier;
        case FUSION_PARAM_SMOOTHING_EXPONENT:
            return &s.smoothing_exponent;
        case FUSION_PARAM_GYRO_SCALE_X:
            return &s.gyro_scale[0];
        case FUSION_PARAM_GYRO_SCALE_Y:
            return &s.gyro_scale[1];
        case FUSION_PARAM_GYRO_SCALE_Z:
            return &s.gyro_scale[2];
        case FUSION_PARAM_RATE_LIMIT:
            return &s.rate_limit;
        case FUSION_PARAM_BLEND_GAIN:
            return &s.blend_gain;
        case FUSION_PARAM_RATE_FACTOR:
            return &s.rate_factor;
        case FUSION_PARAM_RESERVED:
            return &s.reserved_param;
        case FUSION_PARAM_ACCEL_FACTOR:
            return &s.accel_factor;
        case FUSION_PARAM_BLEND_WEIGHT:
            return &s.blend_weight;
        case FUSION_PARAM_ACCEL_NOISE_MULTIPLIER:
            return &s.accel_noise_multiplier;
        case FUSION_PARAM_REST_RAISE_FACTOR:
            return &s.rest_raise_factor;
        case FUSION_PARAM_REST_RAISE_STEP:
            return &s.rest_raise_step;
        case FUSION_PARAM_REST_RAISE_INTERVAL:
            return &s.rest_raise_interval;
        case FUSION_PARAM_MIN_ACCEL_NORM:
            return &s.min_accel_norm;
        case FUSION_PARAM_LEARN_REST_RATE:
            return &s.learn_rest_rate;
        case FUSION_PARAM_LEARN_REF_COUNT:
            return &s.learn_ref_samples;
        case FUSION_PARAM_ACCEL_WINDOW:
            return &s.accel_window;
        case FUSION_PARAM_HEADING_RATE_LIMIT:
            return &s.heading_rate_limit;
        default:
            return nullptr;
    }
}

}  // namespace

const FusionState kFusionInitialState = initial_state();
FusionState g_fusion = initial_state();

int32_t squared_magnitude_saturated(const int32_t v[3]) {
    // Each square is at most 2^62, but two of them (2^63) do not fit in
    // int64: saturate after every term, so that a partial sum below 2^31 plus
    // one square always fits.
    int64_t sum = 0;
    for (int i = 0; i < 3; ++i) {
        sum += static_cast<int64_t>(v[i]) * v[i];
        if (sum >= INT32_MAX) {
            return INT32_MAX;
        }
    }
    return static_cast<int32_t>(sum);
}

void scale_adopt_records(void) {
    FusionState &s = g_fusion;
    for (int k = 0; k < 3; ++k) {
        // Only a live value near nominal is replaced; a stored scale is taken
        // as it is.
        if (kScaleLow < s.gyro_scale[k] && s.gyro_scale[k] < kScaleHigh) {
            s.gyro_scale[k] = s.scale_records[k].scale;
        }
    }
}

void fusion_set_mode(int32_t mode) {
    g_fusion.mode = mode;
}

void fusion_set_smoothing(int32_t enabled) {
    g_fusion.smoothing_enabled = enabled;
}

void fusion_set_gyro_heading(int32_t enabled) {
    g_fusion.gyro_heading_enabled = enabled;
}

void fusion_set_scale_learning(int32_t enabled) {
    FusionState &s = g_fusion;
    s.scale_learning_enabled = enabled;
    if (enabled != 0) {
        scale_adopt_records();
        return;
    }
    for (int k = 0; k < 3; ++k) {
        s.gyro_scale[k] = kNominalGyroScale;
        s.scale_updated[k] = 0;
    }
}

int32_t fusion_take_scale_update(int32_t axis) {
    FusionState &s = g_fusion;
    if (s.scale_learning_enabled == 0 || axis < 0 || axis > 2 || s.scale_updated[axis] == 0) {
        return 0;
    }
    s.scale_updated[axis] = 0;
    return 1;
}

void fusion_set_param(int32_t id, float value) {
    int32_t truncated = float_to_int32_saturated(value);
    switch (id) {
        case FUSION_PARAM_JITTER_MULTIPLIER:
        case FUSION_PARAM_RATE_LIMIT:
        case FUSION_PARAM_BLEND_GAIN:
        case FUSION_PARAM_ACCEL_NOISE_MULTIPLIER:
        case FUSION_PARAM_LEARN_REST_RATE:
        case FUSION_PARAM_HEADING_RATE_LIMIT:
            store_word(param_field(id), &value);
            break;
        case FUSION_PARAM_SMOOTHING_EXPONENT:
        case FUSION_PARAM_REST_RAISE_FACTOR:
        case FUSION_PARAM_REST_RAISE_STEP:
        case FUSION_PARAM_REST_RAISE_INTERVAL:
        case FUSION_PARAM_MIN_ACCEL_NORM:
            store_word(param_field(id), &truncated);
            break;
        case FUSION_PARAM_LEARN_REF_COUNT:
            // At most the capacity of learn_ref.
            g_fusion.learn_ref_samples = value > 10.0f ? kLearnRefCapacity : truncated;
            break;
        case FUSION_PARAM_ACCEL_WINDOW:
            g_fusion.accel_window = truncated < kAccelWindowMin   ? kAccelWindowMin
                                    : truncated > kAccelWindowMax ? kAccelWindowMax
                                                                  : truncated;
            break;
        default:
            break;  // read-only or unknown id
    }
}

uint32_t fusion_get_param(int32_t id) {
    const void *field = param_field(id);
    uint32_t word = 0;
    if (field != nullptr) {
        memcpy(&word, field, 4);
    }
    return word;
}

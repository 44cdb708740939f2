// Gyroscope scale learning, evaluation of one captured motion.
//
// If the motion was a clean turn about one dominant axis k, in an undisturbed
// field, and the reference attitude lies on the arc between the low and high
// hypotheses of k, the new sensitivity of k is interpolated between the ends
// of the learning range by where the reference lies on that arc.
#include <math.h>

#include "fusion.h"
#include "fusion_internal.h"

namespace {

constexpr int32_t kMinDurationMs = 89;     // rejected at or below
constexpr int32_t kMaxDurationMs = 20000;  // rejected above
constexpr float kMinTurnRad = 4.7123709f;  // about 270 degrees
// Longest accepted turn, rad (compared in double).
constexpr double kMaxTurnRad = 18.992282761631426;
constexpr float kMaxOffAxisRatio = 0.1f;
constexpr float kMaxFieldRatio = 1.4938271f;  // squared magnitudes, about 1.2223^2
constexpr float kMaxNominalPathRatio = 1.01f;
constexpr float kMaxReferencePathRatio = 1.25f;
constexpr float kHalfScaleRange = 0.0055f;  // deg/s per count

// Whether the turn `main` dominates the two other axes' turns.
bool dominant(float main, float other1, float other2) {
    if (!(static_cast<double>(fabsf(main)) < kMaxTurnRad)) {
        return false;
    }
    if (main >= 0.0f ? !(main > kMinTurnRad) : !(main < -kMinTurnRad)) {
        return false;
    }
    const float r1 = other1 / main;
    const float r2 = other2 / main;
    const float r = fabsf(r1) > fabsf(r2) ? r1 : r2;
    return -kMaxOffAxisRatio < r && r < kMaxOffAxisRatio;
}

// k of the dominant axis, or -1.
int dominant_axis(const float a[3]) {
    if (dominant(a[0], a[1], a[2])) {
        return 0;
    }
    if (dominant(a[1], a[0], a[2])) {
        return 1;
    }
    if (dominant(a[2], a[0], a[1])) {
        return 2;
    }
    return -1;
}

float at_least_one(float ratio) {
    return ratio < 1.0f ? 1.0f / ratio : ratio;
}

// Every check; true when the record's scale is to be adopted for axis *k.
bool evaluate(FusionInput input, int *axis) {
    FusionState &s = g_fusion;
    ScaleRecord &rec = s.learn_record;
    rec.duration = wrap_sub(input.time_ms, rec.start_time);
    if (rec.duration <= kMinDurationMs || rec.duration > kMaxDurationMs) {
        return false;
    }
    const int k = dominant_axis(rec.angle);
    if (k < 0) {
        return false;
    }

    rec.mag_sq_end = squared_magnitude_saturated(input.mag);
    // 0/0 (no field at either end) is NaN and passes.
    const float field_ratio =
        at_least_one(static_cast<float>(rec.mag_sq_end) / static_cast<float>(rec.mag_sq_start));
    if (field_ratio > kMaxFieldRatio) {
        return false;
    }

    const Quat high = s.learn_hyp[kHypHighX + k];
    const Quat low = s.learn_hyp[kHypLowX + k];
    const Quat nominal = s.learn_hyp[kHypNominal];
    const float a = quat_angle_between(high, nominal);
    const float b = quat_angle_between(nominal, low);
    const float c = quat_angle_between(high, low);
    rec.nominal_path_ratio = at_least_one((a + b) / c);
    if (rec.nominal_path_ratio > kMaxNominalPathRatio) {
        return false;
    }
    const float a2 = quat_angle_between(high, s.learn_ref_mean);
    const float b2 = quat_angle_between(s.learn_ref_mean, low);
    rec.reference_path_ratio = at_least_one((a2 + b2) / c);
    if (rec.reference_path_ratio > kMaxReferencePathRatio) {
        return false;
    }

    rec.scale = ((b2 * kHalfScaleRange) + (b2 * kHalfScaleRange)) / (a2 + b2) + kScaleLow;
    if (rec.scale >= kScaleHigh || rec.scale <= kScaleLow) {
        return false;
    }
    *axis = k;
    return true;
}

}  // namespace

void gyro_scale_evaluate(FusionInput input) {
    FusionState &s = g_fusion;
    int k = -1;
    if (evaluate(input, &k)) {
        s.scale_records[k] = s.learn_record;
        s.gyro_scale[k] = s.learn_record.scale;
        s.scale_updated[k] = 1;
    }
    s.learn_state = kLearnArmed;
    for (int i = 0; i < kHypothesisCount; ++i) {
        s.learn_hyp[i] = s.learn_ref_mean;
    }
}

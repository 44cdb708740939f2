// Gyroscope scale learning, motion capture.
//
// While still, seven attitude hypotheses sit at the last still attitude. A
// motion integrates them side by side (nominal sensitivity, and per axis the
// low and high ends of the learning range); once still again the reference
// attitudes of a few still cycles are averaged and the next call evaluates.
//
//   state          event                                   next
//   1 armed        m < learn_rest_rate: hypotheses = attitude   1
//   1 armed        m >= learn_rest_rate: start, integrate       2
//   2 collecting   m > learn_rest_rate: integrate               2
//   2 collecting   m <= learn_rest_rate: integrate, collect     2, or 3 when
//                                                               the set is full
//   3 evaluating   next call: evaluation                        1
//   other          any call                                     1
//   (nothing happens in any state while the bias is all zero)
#include <math.h>

#include "fusion.h"
#include "fusion_internal.h"

namespace {

// Each further reference is turned this fraction toward the running mean.
constexpr float kReferenceMeanFraction = 0.33f;

Quat integrate(Quat q, float rx, float ry, float rz) {
    return quat_integrate_rate(q, Vec3{rx, ry, rz});
}

void collect(FusionInput input, float m) {
    (void)input;
    FusionState &s = g_fusion;
    const float rx = s.gyro_rate[0], ry = s.gyro_rate[1], rz = s.gyro_rate[2];
    const float *sc = s.gyro_scale;
    Quat *h = s.learn_hyp;
    h[kHypNominal] = integrate(h[kHypNominal], rx, ry, rz);
    h[kHypLowX] = integrate(h[kHypLowX], (rx * kScaleLow) / sc[0], ry, rz);
    h[kHypHighX] = integrate(h[kHypHighX], (rx * kScaleHigh) / sc[0], ry, rz);
    h[kHypLowY] = integrate(h[kHypLowY], rx, (ry * kScaleLow) / sc[1], rz);
    h[kHypHighY] = integrate(h[kHypHighY], rx, (ry * kScaleHigh) / sc[1], rz);
    h[kHypLowZ] = integrate(h[kHypLowZ], rx, ry, (rz * kScaleLow) / sc[2]);
    h[kHypHighZ] = integrate(h[kHypHighZ], rx, ry, (rz * kScaleHigh) / sc[2]);
    for (int i = 0; i < 3; ++i) {
        s.learn_record.angle[i] = s.learn_record.angle[i] + s.gyro_rate[i] * s.gyro_dt;
    }

    if (!(m <= s.learn_rest_rate)) {
        return;
    }
    // learn_ref_samples is at most kLearnRefCapacity (the setter caps it), and
    // the set completes once the count reaches it, so the index stays inside.
    s.learn_ref[s.learn_ref_count] = s.reference_attitude;
    s.learn_ref_count = s.learn_ref_count + 1;
    if (s.learn_ref_count < s.learn_ref_samples) {
        return;
    }
    s.learn_ref_mean = s.learn_ref[0];
    for (int32_t i = 1; i < s.learn_ref_samples; ++i) {
        s.learn_ref_mean = quat_slerp(s.learn_ref_mean, s.learn_ref[i], kReferenceMeanFraction);
    }
    s.learn_ref_count = 0;
    s.learn_state = kLearnEvaluating;
}

}  // namespace

void gyro_scale_learn(FusionInput input) {
    FusionState &s = g_fusion;
    if (s.gyro_bias[0] == 0.0f && s.gyro_bias[1] == 0.0f && s.gyro_bias[2] == 0.0f) {
        return;  // nothing is learned before the first bias estimate
    }
    const float m =
        ((fabsf(s.gyro_rate[0]) + fabsf(s.gyro_rate[1])) + fabsf(s.gyro_rate[2])) / 3.0f;
    switch (s.learn_state) {
        case kLearnCollecting:
            collect(input, m);
            return;
        case kLearnEvaluating:
            gyro_scale_evaluate(input);
            return;
        case kLearnArmed:
            if (m < s.learn_rest_rate) {
                for (int i = 0; i < kHypothesisCount; ++i) {
                    s.learn_hyp[i] = s.attitude;
                }
                return;
            }
            s.learn_record.angle[0] = 0.0f;
            s.learn_record.angle[1] = 0.0f;
            s.learn_record.angle[2] = 0.0f;
            s.learn_record.mag_sq_start = squared_magnitude_saturated(input.mag);
            s.learn_record.start_time = input.time_ms;
            s.learn_state = kLearnCollecting;
            collect(input, m);
            return;
        default:
            s.learn_state = kLearnArmed;
            return;
    }
}

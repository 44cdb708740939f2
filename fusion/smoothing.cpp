// Output smoothing: the reported attitude follows the fused one exactly when
// it moves fast (mean step over 16 cycles at least jitter_multiplier times the
// rest jitter) and only by a fraction of the way when it moves slower. Also
// measures the jitter near rest (mean step over 64 cycles).
#include "fusion.h"
#include "fusion_internal.h"

namespace {

constexpr float kStepAngleCountFloat = 16.0f;
constexpr float kStepMeanCountFloat = 4.0f;
// Jitter measurements at or below this are ignored, rad per cycle (compared
// in double).
constexpr double kMinLearnedJitter = 0.0005;
constexpr int32_t kQuietActivityFactor = 2;  // quiet: activity below twice the threshold

bool is_identity(Quat q) {
    return q.w == 1.0f && q.x == 0.0f && q.y == 0.0f && q.z == 0.0f;
}

}  // namespace

float attitude_step_angle(Quat q) {
    FusionState &s = g_fusion;
    if (is_identity(s.step_previous)) {
        s.step_previous = q;
    }
    const float angle = quat_angle_between(s.step_previous, q);
    s.step_previous = q;
    return angle;
}

Quat smooth_attitude(Quat q) {
    FusionState &s = g_fusion;
    if (is_identity(s.smoother_attitude)) {
        s.smoother_attitude = q;
    }
    const int32_t slot = ring_index(s.step_count, kStepAngleCount);
    s.step_angles[slot] = attitude_step_angle(q);
    s.step_count = counter_advance(s.step_count);

    float avg = 0.0f;
    for (int i = 0; i < kStepAngleCount; ++i) {
        avg = avg + s.step_angles[i];
    }
    avg = avg / kStepAngleCountFloat;

    if (ring_index(s.step_count, kStepAngleCount) == 0) {
        const int32_t m = s.step_mean_count;
        s.step_means[ring_index(m, kStepMeanCount)] = avg;
        bool quiet = false;
        for (int k = 0; k < 3 && !quiet; ++k) {
            quiet = s.gyro_activity[k] < wrap_mul(kQuietActivityFactor, s.rest_threshold[k]);
        }
        if (quiet && ring_index(m, kStepMeanCount) == 0 && m > kStepMeanCount - 1) {
            float sum = s.step_means[0] + s.step_means[1] + s.step_means[2] + s.step_means[3];
            if (sum != 0.0f) {
                sum = sum / kStepMeanCountFloat;
            }
            if (static_cast<double>(sum) > kMinLearnedJitter) {
                s.learned_jitter = sum;
            }
        }
        s.step_mean_count = counter_advance(m);
    }

    if (s.jitter_reference == 0.0f) {
        s.smoothing_weight = 1.0f;
    } else {
        float v = avg / (s.jitter_reference * s.jitter_multiplier);
        if (v > 1.0f) {
            v = 1.0f;
        }
        switch (s.smoothing_exponent) {
            case 2:
                v = v * v;
                break;
            case 3:
                v = (v * v) * v;
                break;
            case 4:
                v = ((v * v) * v) * v;
                break;
            default:
                break;  // 1 and any other value: linear
        }
        s.smoothing_weight = v;
    }
    s.smoother_attitude = quat_slerp(q, s.smoother_attitude, s.smoothing_weight);
    return s.smoother_attitude;
}

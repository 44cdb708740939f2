// fusion_update: the pipeline of one sensor cycle. The propagation starts from
// the attitude fused in the previous call; the gyro-heading references need
// this cycle's gyro attitude and rate; scale learning compares against this
// cycle's reference but seeds its hypotheses from the not yet updated
// attitude; gravity and linear acceleration follow the smoothed output.
#include "fusion.h"
#include "fusion_internal.h"

FusionOutput fusion_update(FusionInput input) {
    FusionState &s = g_fusion;
    gyro_bias_update(input);
    if (s.first_run != 0) {
        s.attitude = attitude_from_accel_mag(input);
        s.first_run = 0;
    }
    s.gyro_attitude = gyro_propagate(input);

    if (s.mode == FUSION_MODE_BLEND_GYRO_HEADING) {
        s.reference_attitude = attitude_from_accel_gyro_heading(input);
    } else if (s.mode == FUSION_MODE_BLEND && s.gyro_heading_enabled != 0) {
        s.reference_attitude = attitude_select_heading_source(input);
    } else {
        s.reference_attitude = attitude_from_accel_mag(input);
    }

    if (s.scale_learning_enabled != 0) {
        gyro_scale_learn(input);
    }

    switch (s.mode) {
        case FUSION_MODE_GYRO:
            s.attitude = s.gyro_attitude;
            break;
        case FUSION_MODE_REFERENCE:
            s.attitude = s.reference_attitude;
            break;
        case FUSION_MODE_BLEND:
        case FUSION_MODE_BLEND_GYRO_HEADING:
            s.attitude = blend_attitude(input);
            break;
        default:
            break;  // the seeded attitude is held
    }
    s.attitude = quat_canonicalize(s.attitude);

    if (s.smoothing_enabled != 0) {
        s.output_attitude = smooth_attitude(s.attitude);
    } else {
        s.output_attitude = s.attitude;
    }
    s.output_attitude = quat_canonicalize(s.output_attitude);

    FusionOutput out;
    out.orientation = s.output_attitude;
    out.gravity = gravity_from_attitude(s.output_attitude, input);
    out.linear_accel = linear_acceleration(out.gravity, input);
    return out;
}

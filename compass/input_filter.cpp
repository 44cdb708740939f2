// Adaptive low-pass filter over the six sensor axes: the weight of a new sample
// grows with the square of the mean absolute change, up to 0.25, so sudden
// large changes pass quickly and small ones are smoothed strongly.
#include <math.h>

#include "compass_internal.h"

namespace {

constexpr int kAxes = 6;
constexpr float kMaxAlpha = 0.25f;
constexpr float kGravityNormCounts = 1000.0f;  // the change is measured per 1000 counts of 1 g
constexpr float kAlphaGain = 10.0f;

}  // namespace

CompassSample compass_filter_input(CompassSample in) {
    float *f = compass_state.filter_state;
    const float x[kAxes] = {
        static_cast<float>(in.accel_x), static_cast<float>(in.accel_y),
        static_cast<float>(in.accel_z), static_cast<float>(in.mag_x),
        static_cast<float>(in.mag_y),   static_cast<float>(in.mag_z),
    };
    float diff = fabsf(f[0] - x[0]);
    for (int i = 1; i < kAxes; ++i) {
        diff = diff + fabsf(f[i] - x[i]);
    }
    float v = diff / 6.0f;
    v = (v * kGravityNormCounts) / static_cast<float>(compass_state.gravity_counts);
    v = v / compass_state.filter_scale;
    v = v * (v * kAlphaGain);
    // NaN (gravity_counts 0 and no change) fails the comparison and takes the cap.
    const float alpha = v < kMaxAlpha ? v : kMaxAlpha;
    for (int i = 0; i < kAxes; ++i) {
        f[i] = f[i] * (1.0f - alpha) + x[i] * alpha;
    }
    CompassSample out;
    out.accel_x = static_cast<int16_t>(float_to_int32_saturated(f[0]));
    out.accel_y = static_cast<int16_t>(float_to_int32_saturated(f[1]));
    out.accel_z = static_cast<int16_t>(float_to_int32_saturated(f[2]));
    out.mag_x = static_cast<int16_t>(float_to_int32_saturated(f[3]));
    out.mag_y = static_cast<int16_t>(float_to_int32_saturated(f[4]));
    out.mag_z = static_cast<int16_t>(float_to_int32_saturated(f[5]));
    out.time_ms = in.time_ms;
    return out;
}

// Complementary attitude blend: the gyro-propagated attitude is pulled a
// fraction of the way toward the drift-free reference. The fraction is at most
// blend_gain and falls to 0 as the device turns faster (rate factor) or as the
// accelerometer leaves its recent mean (acceleration factor).
#include "fusion.h"
#include "fusion_internal.h"

namespace {

constexpr int32_t kDeviationAxes = 3;  // the deviation is the mean over x, y, z

}  // namespace

float accel_deviation(int32_t ax, int32_t ay, int32_t az) {
    FusionState &s = g_fusion;
    // The setter keeps accel_window within 1..kAccelWindowCapacity.
    const int32_t n = s.accel_window;
    const int32_t sample[3] = {ax, ay, az};
    if (s.accel_window_count == 0) {
        // First call ever: the window starts as n copies of this sample.
        for (int32_t i = 0; i < n; ++i) {
            for (int a = 0; a < 3; ++a) {
                s.accel_window_samples[i][a] = sample[a];
            }
        }
        s.accel_window_sum_size = 0;
    }
    if (s.accel_window_sum_size != n) {
        // First call, or a new window length: the sums are formed afresh.
        for (int a = 0; a < 3; ++a) {
            int32_t sum = 0;
            for (int32_t i = 0; i < n; ++i) {
                sum = wrap_add(sum, s.accel_window_samples[i][a]);
            }
            s.accel_window_sum[a] = sum;
        }
        s.accel_window_sum_size = n;
    }
    int32_t total = 0;
    for (int a = 0; a < 3; ++a) {
        const int32_t mean = s.accel_window_sum[a] / n;
        total = wrap_add(total, wrap_abs(wrap_sub(sample[a], mean)));
    }
    const int32_t dev = total / kDeviationAxes;

    s.accel_deviation_history[ring_index(s.accel_deviation_count, kDeviationHistorySize)] = dev;
    s.accel_deviation_count = counter_advance(s.accel_deviation_count);
    const int32_t slot = ring_index(s.accel_window_count, n);
    for (int a = 0; a < 3; ++a) {
        s.accel_window_sum[a] =
            wrap_add(wrap_sub(s.accel_window_sum[a], s.accel_window_samples[slot][a]), sample[a]);
        s.accel_window_samples[slot][a] = sample[a];
    }
    s.accel_window_count = counter_advance(s.accel_window_count);
    return static_cast<float>(dev);
}

Quat blend_attitude(FusionInput input) {
    FusionState &s = g_fusion;
    const float r2 = (s.gyro_rate[0] * s.gyro_rate[0] + s.gyro_rate[1] * s.gyro_rate[1]) +
                     s.gyro_rate[2] * s.gyro_rate[2];
    s.rate_factor = r2 / ((s.rate_limit / kDegPerRad) * (s.rate_limit / kDegPerRad));
    if (s.rate_factor > 1.0f) {
        s.rate_factor = 0.0f;
    } else {
        s.rate_factor = 1.0f - s.rate_factor;
    }

    const float dev = accel_deviation(input.accel[0], input.accel[1], input.accel[2]);
    s.accel_factor = dev / (s.accel_noise_level * s.accel_noise_multiplier);
    s.accel_factor = s.accel_factor * s.accel_factor;
    // A NaN factor (noise level 0 with no deviation) fails the test and gives 0.
    if (s.accel_factor < 1.0f) {
        s.accel_factor = 1.0f - s.accel_factor;
    } else {
        s.accel_factor = 0.0f;
    }

    s.blend_weight = s.rate_factor * s.accel_factor;
    s.blend_weight = s.blend_weight * s.blend_gain;
    return quat_slerp(s.reference_attitude, s.gyro_attitude, s.blend_weight);
}

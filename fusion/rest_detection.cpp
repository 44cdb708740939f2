// Gyroscope rest detection and bias.
//
// A window of the last 32 accepted gyroscope samples (at least 30 ms apart)
// measures per-axis activity as a sum of absolute sample differences. When two
// axes are below their thresholds the device is at rest: the window mean
// becomes the bias and the thresholds are pulled down to the activity. While
// moving slowly (all axes below factor x threshold) the thresholds creep up.
//
// 32-bit integer sums and differences wrap instead of overflowing; raw
// gyroscope counts from a 16-bit sensor never come near that.
#include "fusion.h"
#include "fusion_internal.h"

namespace {

constexpr int32_t kMinSampleSpacingMs = 29;  // accept when more than this apart
constexpr float kRingSizeFloat = 32.0f;
constexpr float kDeviationHistoryFloat = 50.0f;
constexpr int kStillAxesForRest = 2;

}  // namespace

void gyro_bias_update(FusionInput input) {
    FusionState &s = g_fusion;
    if (wrap_sub(input.time_ms, s.rest_last_time) <= kMinSampleSpacingMs) {
        return;
    }
    int32_t slot = ring_index(s.rest_count, kRestRingSize);
    for (int i = 0; i < 3; ++i) {
        s.rest_ring[slot][i] = input.gyro[i];
    }
    s.rest_last_time = input.time_ms;
    s.rest_count = wrap_add(s.rest_count, 1);
    if (s.rest_count < 0) {
        s.rest_count = 0;
    }
    if (s.rest_count <= kRestRingSize - 1) {
        return;
    }

    if (s.rest_count == kRestRingSize) {
        // Window just filled: neighbour differences of the whole ring.
        for (int a = 0; a < 3; ++a) {
            s.gyro_activity[a] = 0;
        }
        for (int i = 0; i < kRestRingSize; ++i) {
            int next = (i + 1) % kRestRingSize;
            for (int a = 0; a < 3; ++a) {
                s.rest_diff[i][a] = wrap_abs(wrap_sub(s.rest_ring[i][a], s.rest_ring[next][a]));
                s.gyro_activity[a] = wrap_add(s.gyro_activity[a], s.rest_diff[i][a]);
            }
        }
    } else {
        // Renew only the entry of the slot just written: newest sample against
        // the oldest one of the window (31 accepted samples older).
        int32_t j = ring_index(wrap_sub(s.rest_count, 1), kRestRingSize);
        int32_t k = ring_index(s.rest_count, kRestRingSize);
        for (int a = 0; a < 3; ++a) {
            s.gyro_activity[a] = wrap_sub(s.gyro_activity[a], s.rest_diff[j][a]);
            s.rest_diff[j][a] = wrap_abs(wrap_sub(s.rest_ring[j][a], s.rest_ring[k][a]));
            s.gyro_activity[a] = wrap_add(s.gyro_activity[a], s.rest_diff[j][a]);
        }
    }

    int still = 0;
    for (int a = 0; a < 3; ++a) {
        if (s.gyro_activity[a] < s.rest_threshold[a]) {
            ++still;
        }
    }

    if (still >= kStillAxesForRest) {
        for (int a = 0; a < 3; ++a) {
            s.rest_threshold[a] = s.gyro_activity[a];
        }
        for (int a = 0; a < 3; ++a) {
            int32_t sum = 0;
            for (int i = 0; i < kRestRingSize; ++i) {
                sum = wrap_add(sum, s.rest_ring[i][a]);
            }
            s.gyro_bias[a] = static_cast<float>(sum) / kRingSizeFloat;
        }
        s.jitter_reference = s.learned_jitter;
        if (s.accel_deviation_count > kDeviationHistorySize) {
            int32_t sum = 0;
            for (int i = 0; i < kDeviationHistorySize; ++i) {
                sum = wrap_add(sum, s.accel_deviation_history[i]);
            }
            s.accel_noise_level = static_cast<float>(sum) / kDeviationHistoryFloat;
        }
        return;
    }

    if (wrap_sub(input.time_ms, s.rest_last_raise) > s.rest_raise_interval) {
        bool all_below = true;
        for (int a = 0; a < 3; ++a) {
            if (!(s.gyro_activity[a] < wrap_mul(s.rest_threshold[a], s.rest_raise_factor))) {
                all_below = false;
            }
        }
        if (all_below) {
            for (int a = 0; a < 3; ++a) {
                s.rest_threshold[a] = wrap_add(s.rest_threshold[a], s.rest_raise_step);
            }
            s.rest_last_raise = input.time_ms;
        }
    }
}

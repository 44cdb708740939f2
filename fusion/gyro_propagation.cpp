// Gyroscope propagation: the bias-corrected, scaled rate advances the previous
// fused attitude by one first-order step over the time since the last call.
#include "fusion.h"
#include "fusion_internal.h"

namespace {

constexpr float kMsPerSecond = 1000.0f;

// Inlined into gyro_propagate, which runs it every cycle.
inline Quat integrate_rate(Quat q, Vec3 rate) {
    // q + (h/2) * (q * (0, rate)), rate in device coordinates.
    const float h = g_fusion.gyro_dt;
    const float p = rate.x;
    const float qr = rate.y;
    const float r = rate.z;
    Quat out;
    out.w = q.w + ((q.x * p + q.y * qr) + q.z * r) * (-0.5f) * h;
    out.x = q.x + ((q.w * p - q.z * qr) + q.y * r) * 0.5f * h;
    out.y = q.y + ((q.z * p + q.w * qr) - q.x * r) * 0.5f * h;
    out.z = q.z + ((q.y * p - q.x * qr) - q.w * r) * (-0.5f) * h;
    return out;
}

}  // namespace

Quat quat_integrate_rate(Quat q, Vec3 rate) {
    return integrate_rate(q, rate);
}

Quat gyro_propagate(FusionInput input) {
    FusionState &s = g_fusion;
    if (s.gyro_last_time == kNoPreviousStep) {
        s.gyro_dt = 0.0f;
    } else {
        // A 32-bit difference, so a wrapped millisecond counter still gives
        // the right small step.
        s.gyro_dt = static_cast<float>(wrap_sub(input.time_ms, s.gyro_last_time)) / kMsPerSecond;
    }
    s.gyro_last_time = input.time_ms;
    for (int i = 0; i < 3; ++i) {
        s.gyro_rate[i] =
            (static_cast<float>(input.gyro[i]) - s.gyro_bias[i]) * s.gyro_scale[i] / kDegPerRad;
    }
    Vec3 mean{(s.gyro_rate[0] + s.gyro_prev_rate[0]) / 2.0f,
              (s.gyro_rate[1] + s.gyro_prev_rate[1]) / 2.0f,
              (s.gyro_rate[2] + s.gyro_prev_rate[2]) / 2.0f};
    Quat q = integrate_rate(s.attitude, mean);
    for (int i = 0; i < 3; ++i) {
        s.gyro_prev_rate[i] = s.gyro_rate[i];
    }
    return quat_normalize(q);
}

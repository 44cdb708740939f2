// Gravity from the reported attitude, and linear acceleration.
#include "fusion.h"
#include "fusion_internal.h"

namespace {

constexpr float kGravity = 9.8f;  // m/s^2 per g
constexpr float kAccelCountsPerG = 1000.0f;

}  // namespace

Vec3 gravity_from_attitude(Quat q, FusionInput input) {
    (void)input;
    // The conjugate rotates world vectors into device coordinates; this is
    // the world up axis in device axes.
    const float w = q.w;
    const float x = -q.x;
    const float y = -q.y;
    const float z = -q.z;
    const float gx = z * x + w * y;
    const float gy = y * z - w * x;
    Vec3 g;
    g.x = (gx + gx) * kGravity;
    g.y = (gy + gy) * kGravity;
    g.z = (((w * w - x * x) - y * y) + z * z) * kGravity;
    return g;
}

Vec3 linear_acceleration(Vec3 gravity, FusionInput input) {
    Vec3 out;
    out.x = (static_cast<float>(input.accel[0]) * kGravity) / kAccelCountsPerG - gravity.x;
    out.y = (static_cast<float>(input.accel[1]) * kGravity) / kAccelCountsPerG - gravity.y;
    out.z = (static_cast<float>(input.accel[2]) * kGravity) / kAccelCountsPerG - gravity.z;
    return out;
}

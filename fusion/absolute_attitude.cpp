// Absolute attitude from gravity and a heading reference.
//
// The accelerometer gives up (u), the heading reference with its component
// along u removed gives north (n), and e = n x u. The rows e, n, u form the
// device-to-world rotation matrix, which is turned into a quaternion through
// six pair magnitudes and a search over the signs of three of them
// (absolute_attitude.h).
#include <math.h>

#include "absolute_attitude.h"
#include "fusion.h"
#include "fusion_internal.h"

namespace {

// Heading reference substituted for an all-zero magnetometer in mode 3, counts.
constexpr float kZeroMagSubstitute = 500.0f;

}  // namespace

Quat attitude_from_vectors(FusionInput input) {
    return absolute_attitude::attitude_search<true>(input);
}

Quat attitude_from_accel_mag(FusionInput input) {
    FusionState &s = g_fusion;
    Vec3 m{static_cast<float>(input.mag[0]), static_cast<float>(input.mag[1]),
           static_cast<float>(input.mag[2])};
    if (s.mode == FUSION_MODE_BLEND_GYRO_HEADING && input.mag[0] == input.mag[1] &&
        input.mag[0] == input.mag[2] && input.mag[0] == 0) {
        m = Vec3{kZeroMagSubstitute, kZeroMagSubstitute, kZeroMagSubstitute};
    }
    s.heading_reference = vec3_normalize(m);
    return attitude_from_vectors(input);
}

Quat attitude_from_accel_gyro_heading(FusionInput input) {
    FusionState &s = g_fusion;
    // World north as the gyro-propagated attitude sees it, device coordinates.
    s.heading_reference = quat_rotate_unit_y(quat_conjugate(s.gyro_attitude));
    return attitude_from_vectors(input);
}

Quat attitude_select_heading_source(FusionInput input) {
    const FusionState &s = g_fusion;
    const float r = fabsf(s.gyro_rate[0]) + fabsf(s.gyro_rate[1]) + fabsf(s.gyro_rate[2]);
    if (r < s.heading_rate_limit) {
        return attitude_from_accel_gyro_heading(input);
    }
    return attitude_from_accel_mag(input);
}

// The sign search of the absolute attitude (absolute_attitude.cpp): the rows
// e, n, u of the device-to-world rotation turned into a quaternion through six
// pair magnitudes and a search over the signs of three of them. The library
// runs it with the basis check; the tests also run it without, to show the
// poses for which the pair tests alone accept a different attitude.
#ifndef KESTREL_FUSION_ABSOLUTE_ATTITUDE_H
#define KESTREL_FUSION_ABSOLUTE_ATTITUDE_H

#include <math.h>
#include <stdint.h>

#include "fusion.h"
#include "fusion_internal.h"

namespace absolute_attitude {

// Pair-sum agreement of a sign combination, compared in double.
constexpr double kPairTolerance = 0.0005;
// Largest difference between an element of the candidate's rotation matrix
// and the matching element of the basis rows e, n, u. The pair tests alone
// also pass attitudes with the same six magnitudes but a different rotation
// (a device flat with its top edge toward west comes back face down); a true
// match differs only by rounding, far below this.
constexpr float kBasisTolerance = 0.05f;

static inline float pair_magnitude(float sum) {
    float h = sum >= 0.0f ? sum / 2.0f : sum / (-2.0f);
    return sqrtf(h);
}

static inline bool within(float a, float b) {
    return fabsf(a - b) <= kBasisTolerance;
}

// Whether the rotation of q (already normalised) reproduces the basis rows e, n, u.
static inline bool reproduces_basis(Quat q, Vec3 e, Vec3 n, Vec3 u) {
    const float w = q.w, x = q.x, y = q.y, z = q.z;
    const float r00 = 1.0f - 2.0f * (y * y + z * z);
    const float r01 = 2.0f * (x * y - w * z);
    const float r02 = 2.0f * (x * z + w * y);
    const float r10 = 2.0f * (x * y + w * z);
    const float r11 = 1.0f - 2.0f * (x * x + z * z);
    const float r12 = 2.0f * (y * z - w * x);
    const float r20 = 2.0f * (x * z - w * y);
    const float r21 = 2.0f * (y * z + w * x);
    const float r22 = 1.0f - 2.0f * (x * x + y * y);
    return within(r00, e.x) && within(r01, e.y) && within(r02, e.z) && within(r10, n.x) &&
           within(r11, n.y) && within(r12, n.z) && within(r20, u.x) && within(r21, u.y) &&
           within(r22, u.z);
}

template <bool kCheckBasis>
static Quat attitude_search(FusionInput input) {
    const FusionState &s = g_fusion;
    const Quat fallback = s.attitude;
    // Exact in unsigned 64 bits (each square is at most 2^62), so accelerometer
    // values beyond 26 g per axis, whose squares overflow 32 bits, still
    // compare by their true magnitude.
    auto square = [](int32_t v) {
        const int64_t w = v;
        return static_cast<uint64_t>(w * w);
    };
    if (square(input.accel[0]) + square(input.accel[1]) + square(input.accel[2]) <
        square(s.min_accel_norm)) {
        return fallback;
    }

    const Vec3 u =
        vec3_normalize(Vec3{static_cast<float>(input.accel[0]), static_cast<float>(input.accel[1]),
                            static_cast<float>(input.accel[2])});
    const Vec3 m = s.heading_reference;
    const float tau = -(u.x * m.x + u.y * m.y + u.z * m.z) / (u.x * u.x + u.y * u.y + u.z * u.z);
    const Vec3 n = vec3_normalize(Vec3{u.x * tau + m.x, u.y * tau + m.y, u.z * tau + m.z});
    const Vec3 e = vec3_normalize(vec3_cross(n, u));

    // For the attitude (w, x, y, z) of the basis: |w-y|, |w-z|, |w-x|,
    // |x+z|, |x+y|, |y+z|.
    const float s0 = pair_magnitude((n.y + 1.0f) + u.x - e.z);
    const float s1 = pair_magnitude((u.z + 1.0f) + e.y - n.x);
    const float s2 = pair_magnitude((e.x + 1.0f) + n.z - u.y);
    const float s3 = pair_magnitude((1.0f - n.y) + u.x + e.z);
    const float s4 = pair_magnitude((1.0f - u.z) + n.x + e.y);
    const float s5 = pair_magnitude((1.0f - e.x) + n.z + u.y);

    Quat result = fallback;
    bool accepted = false;
    for (int si = 0; si < 2 && !accepted; ++si) {
        const float i = si == 0 ? 1.0f : -1.0f;
        for (int sj = 0; sj < 2 && !accepted; ++sj) {
            const float j = sj == 0 ? 1.0f : -1.0f;
            for (int sk = 0; sk < 2 && !accepted; ++sk) {
                const float k = sk == 0 ? 1.0f : -1.0f;
                const float c0 = ((j * s1 + k * s2) - s3) / 2.0f;
                const float c1 = (((-s1) * j + k * s2) + s3) / 2.0f;
                const float c2 = ((((s0 + s0) * i - j * s1) - k * s2) + s3) / 2.0f;
                const float c3 = ((j * s1 - k * s2) + s3) / 2.0f;
                const float d1 = fabsf(fabsf(c1 + c2) - s4);
                if (!(static_cast<double>(d1) < kPairTolerance)) {
                    continue;
                }
                const float d2 = fabsf(fabsf(c2 + c3) - s5);
                if (!(static_cast<double>(d2) < kPairTolerance)) {
                    continue;
                }
                const Quat candidate = quat_conjugate(Quat{c0, c1, c2, c3});
                // The basis check and the result use the same normalised value.
                const Quat unit = quat_normalize(candidate);
                if (kCheckBasis && !reproduces_basis(unit, e, n, u)) {
                    continue;
                }
                result = unit;
                accepted = true;
            }
        }
    }
    // The accepted candidate is normalised already; the fallback is not.
    return accepted ? result : quat_normalize(fallback);
}

}  // namespace absolute_attitude

#endif  // KESTREL_FUSION_ABSOLUTE_ATTITUDE_H

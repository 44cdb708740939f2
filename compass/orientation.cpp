// Tilt-compensated heading and the pitch and roll angles, in the device frame
// of the sensor axes, from the filtered sample. The angles are functions of
// the filtered sample, the offsets and the gravity counts alone; the last
// result is reused while those stay the same.
#include <math.h>
#include <string.h>

#include "compass_internal.h"

namespace {

constexpr float kDegPerRadAtan = 57.296f;  // the two conversions differ on purpose
constexpr float kDegPerRadAcos = 57.297f;
constexpr int32_t kFullTurnDeg = 360;
// Face-down hold: gz below -0.93 g with |gx| and |gy| below 0.34 g.
constexpr int32_t kFaceDownZPercent = -93;
constexpr int32_t kFaceDownXYPercent = 34;

}  // namespace

float atan2_deg(float x, float y) {
    return atan2f(y, x) * kDegPerRadAtan + 180.0f;
}

float acos_deg(float c) {
    return acosf(c) * kDegPerRadAcos;
}

float float_mod(float x, int32_t n) {
    if (n == 0) {
        return 0.0f;
    }
    const int32_t q = float_to_int32_saturated(x / static_cast<float>(n));
    // q * n in 64 bits: a saturated q must not overflow.
    return x - static_cast<float>(static_cast<int64_t>(q) * n);
}

namespace {

// The heading from the filtered sample; false when it is held, true with the
// new heading in *yaw_out.
bool heading_of(CompassSample filtered, float *yaw_out) {
    const CompassState &s = compass_state;
    const float mx = static_cast<float>(static_cast<int16_t>(filtered.mag_x - s.offset_x));
    const float my = static_cast<float>(static_cast<int16_t>(filtered.mag_y - s.offset_y));
    const float mz = static_cast<float>(static_cast<int16_t>(filtered.mag_z - s.offset_z));
    // A zero component becomes 1 so that g is never the zero vector.
    float gx = static_cast<float>(filtered.accel_x);
    float gy = static_cast<float>(filtered.accel_y);
    float gz = static_cast<float>(filtered.accel_z);
    if (gx == 0.0f) {
        gx = 1.0f;
    }
    if (gy == 0.0f) {
        gy = 1.0f;
    }
    if (gz == 0.0f) {
        gz = 1.0f;
    }
    const float gg = (gx * gx + gy * gy) + gz * gz;
    // h: the field without its component along g.
    const float k1 = -((gx * mx + gy * my) + gz * mz) / gg;
    const float hx = k1 * gx + mx;
    const float hy = k1 * gy + my;
    const float hz = k1 * gz + mz;
    // e: (gx, gy, 0) without its component along g; never zero since gz != 0.
    const float k2 = -(gx * gx + gy * gy) / gg;
    const float ex = k2 * gx + gx;
    const float ey = k2 * gy + gy;
    const float ez = k2 * gz;

    const float hh = (hx * hx + hy * hy) + hz * hz;
    if (hh == 0.0f) {
        // The field lies along g (or is zero): no horizontal direction exists and
        // the cosine would be 0/0. The heading keeps its previous value.
        return false;
    }
    float c = ((hx * ex + hy * ey) + hz * ez) / (sqrtf(hh) * sqrtf((ex * ex + ey * ey) + ez * ez));
    if (c > 1.0f) {
        c = 1.0f;
    }
    if (c < -1.0f) {
        c = -1.0f;
    }
    float yaw = acos_deg(c);
    // Sign of det(h; e; (gx, gy, 0)) picks the side of the angle.
    const float det = (((-hx) * gy) * ez + (hy * gx) * ez) + (ex * gy - gx * ey) * hz;
    if (det > 0.0f) {
        yaw = 360.0f - yaw;
    }
    yaw = 360.0f - yaw;
    const float w = float_mod(atan2_deg(gy, gx) + 180.0f, kFullTurnDeg);
    yaw = float_mod(w + yaw, kFullTurnDeg);

    const int32_t g = s.gravity_counts;
    const float xy_limit = static_cast<float>((kFaceDownXYPercent * g) / 100);
    if (static_cast<float>((kFaceDownZPercent * g) / 100) > gz && fabsf(gx) < xy_limit &&
        fabsf(gy) < xy_limit) {
        return false;  // lying face down: the heading is held
    }
    if (gz < 0.0f) {
        yaw = float_mod(yaw + 180.0f, kFullTurnDeg);
    }
    *yaw_out = yaw;
    return true;
}

void heading_key(CompassSample filtered, int16_t key[10]) {
    const CompassState &s = compass_state;
    key[0] = filtered.accel_x;
    key[1] = filtered.accel_y;
    key[2] = filtered.accel_z;
    key[3] = filtered.mag_x;
    key[4] = filtered.mag_y;
    key[5] = filtered.mag_z;
    key[6] = s.offset_x;
    key[7] = s.offset_y;
    key[8] = s.offset_z;
    key[9] = s.gravity_counts;
}

}  // namespace

void compass_compute_heading(CompassSample filtered) {
    CompassState &s = compass_state;
    OrientationCache &c = s.orientation_cache;
    s.prev_yaw = s.yaw;
    int16_t key[10];
    heading_key(filtered, key);
    if (c.heading_valid == 0 || memcmp(key, c.heading_key, sizeof(key)) != 0) {
        memcpy(c.heading_key, key, sizeof(key));
        c.heading_held = heading_of(filtered, &c.heading) ? 0 : 1;
        c.heading_valid = 1;
    }
    if (c.heading_held == 0) {
        s.yaw = c.heading;
    }
}

void compass_compute_pitch_roll(CompassSample filtered) {
    CompassState &s = compass_state;
    OrientationCache &c = s.orientation_cache;
    if (c.tilt_valid != 0 && c.tilt_key[0] == filtered.accel_x &&
        c.tilt_key[1] == filtered.accel_y && c.tilt_key[2] == filtered.accel_z) {
        s.pitch = c.pitch;
        s.roll = c.roll;
        return;
    }
    const int32_t ax = filtered.accel_x;
    const int32_t ay = filtered.accel_y;
    const float az = static_cast<float>(filtered.accel_z);
    const float hp = sqrtf(az * az + static_cast<float>(ax * ax));
    const float pitch_atan = atan2_deg(static_cast<float>(ay), hp);
    if (az > 0.0f) {
        s.pitch = pitch_atan - 270.0f;
    } else if (ay > 0) {
        s.pitch = 90.0f - pitch_atan;
    } else {
        s.pitch = 450.0f - pitch_atan;
    }
    const float hr = sqrtf(az * az + static_cast<float>(ay * ay));
    s.roll = atan2_deg(static_cast<float>(ax), hr) - 270.0f;
    c.tilt_key[0] = filtered.accel_x;
    c.tilt_key[1] = filtered.accel_y;
    c.tilt_key[2] = filtered.accel_z;
    c.pitch = s.pitch;
    c.roll = s.roll;
    c.tilt_valid = 1;
}

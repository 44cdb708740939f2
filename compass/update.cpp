// The per-cycle entry: filter, calibration, disturbance test and orientation.
#include "compass_internal.h"

namespace {

// The field is disturbed when its offset-corrected magnitude exceeds 4.8 field
// units (1200 counts for a 250-count unit).
constexpr int32_t kDisturbedTenthsOfUnit = 48;

bool same_mag(const CompassSample &a, const CompassSample &b) {
    return a.mag_x == b.mag_x && a.mag_y == b.mag_y && a.mag_z == b.mag_z;
}

// Squares of 17-bit differences exceed 32 bits; formed in 64 bits.
uint8_t field_disturbed(const CompassSample &raw) {
    const CompassState &s = compass_state;
    const int64_t dx = raw.mag_x - s.offset_x;
    const int64_t dy = raw.mag_y - s.offset_y;
    const int64_t dz = raw.mag_z - s.offset_z;
    const int64_t e = (dx * dx + dy * dy) + dz * dz;
    const int64_t limit = (kDisturbedTenthsOfUnit * static_cast<int32_t>(s.field_unit)) / 10;
    return e > limit * limit ? 1 : 0;
}

}  // namespace

void compass_update(const CompassSample *sample) {
    CompassState &s = compass_state;
    const CompassSample filtered = compass_filter_input(*sample);
    // A repeated magnetometer reading changes nothing but the filter.
    if (same_mag(*sample, s.prev_sample)) {
        return;
    }
    s.prev_sample = *sample;
    if (s.continuous_calibration != 0 || compass_has_offsets() == 0) {
        compass_calibrate_step(*sample);
    }
    if (compass_has_offsets() == 0) {
        return;
    }
    s.disturbed = field_disturbed(*sample);
    compass_compute_heading(filtered);
    compass_compute_pitch_roll(filtered);
}

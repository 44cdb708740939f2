// The compass state record, its initialisation, accessors and setters.
#include "compass_internal.h"

namespace {

constexpr float kCompassConstant = 1.13f;
// search_cycles must keep 7315 / search_cycles at least 2: a quotient of 0
// would divide by zero and 1 would pause the search on every entry.
constexpr float kMinSearchCycles = 1.0f;
constexpr float kMaxSearchCyclesExclusive = 3658.0f;  // values truncating to 3657 pass
constexpr float kMinFilterScaleExclusive = 10.0f;
constexpr float kMaxFilterScaleExclusive = 1000.0f;
constexpr int32_t kProgressFullSolutions = 36;  // solutions that count as 100 %

}  // namespace

CompassState compass_state;

// compass_init clears the working results but keeps the filter, the last sample,
// the sample store's contents, the search position (indices, step, first flag,
// prev_center_x) and the two parameters: an interrupted search resumes where it
// stopped once the store is full again.
void compass_init(int16_t gravity_counts, int16_t field_range) {
    CompassState &s = compass_state;
    s.gravity_counts = gravity_counts;
    s.field_unit = static_cast<int16_t>(field_range / 4);
    s.has_offsets = 0;
    s.best_solution_count = 0;
    s.offset_x = 0;
    s.offset_y = 0;
    s.offset_z = 0;
    s.yaw = 0.0f;
    s.prev_yaw = 0.0f;
    s.pitch = 0.0f;
    s.roll = 0.0f;
    s.accuracy = 0.0f;
    s.continuous_calibration = 1;
    s.candidate_center_x = 0;
    s.candidate_center_y = 0;
    s.candidate_center_z = 0;
    s.sample_count = 0;
    s.solution_count = 0;
    s.center_sum_x = 0;
    s.center_sum_y = 0;
    s.center_sum_z = 0;
    s.center_spread = 0;
    s.disturbed = 0;
}

void compass_reset(void) {
    const int16_t field_unit = compass_state.field_unit;
    compass_init(compass_state.gravity_counts, 0);
    compass_state.field_unit = field_unit;
}

void compass_set_offsets(int16_t x, int16_t y, int16_t z) {
    compass_state.offset_x = x;
    compass_state.offset_y = y;
    compass_state.offset_z = z;
    compass_state.has_offsets = 1;
}

void compass_get_offsets(int16_t *x, int16_t *y, int16_t *z) {
    *x = compass_state.offset_x;
    *y = compass_state.offset_y;
    *z = compass_state.offset_z;
}

uint8_t compass_has_offsets(void) {
    return compass_state.has_offsets;
}

float compass_get_accuracy(void) {
    return compass_state.accuracy;
}

uint8_t compass_is_disturbed(void) {
    return compass_state.disturbed;
}

int16_t compass_get_azimuth(void) {
    return static_cast<int16_t>(float_to_int32_saturated(360.0f - compass_state.yaw));
}

int16_t compass_get_pitch(void) {
    return static_cast<int16_t>(float_to_int32_saturated(compass_state.pitch));
}

int16_t compass_get_roll(void) {
    return static_cast<int16_t>(float_to_int32_saturated(-compass_state.roll));
}

uint16_t compass_get_calibration_progress(void) {
    const int32_t best = compass_state.best_solution_count;
    return static_cast<uint16_t>((best * 100) / kProgressFullSolutions);
}

void compass_enable_continuous_calibration(void) {
    compass_state.continuous_calibration = 1;
}

void compass_disable_continuous_calibration(void) {
    compass_state.continuous_calibration = 0;
}

float compass_get_constant(void) {
    return kCompassConstant;
}

// Search cycles outside 1..3657 (after truncation; NaN included) are ignored,
// so the search quotient 7315 / search_cycles is always at least 2.
void compass_set_parameter(int32_t id, float value) {
    if (id == COMPASS_PARAM_SEARCH_CYCLES) {
        if (value >= kMinSearchCycles && value < kMaxSearchCyclesExclusive) {
            compass_state.search_cycles = static_cast<int32_t>(value);
        }
    } else if (id == COMPASS_PARAM_FILTER_SCALE) {
        if (value < kMaxFilterScaleExclusive && value > kMinFilterScaleExclusive) {
            compass_state.filter_scale = value;
        }
    }
}

// Internal record and stages of the compass library. Not part of the public
// interface: only the library's own files and its tests include it. The records
// private to one stage live in that stage's header (sphere_fit.h, orientation.h).
#ifndef KESTREL_COMPASS_COMPASS_INTERNAL_H
#define KESTREL_COMPASS_COMPASS_INTERNAL_H

#include <stdint.h>

#include "compass.h"
#include "float_to_int32.h"
#include "orientation.h"
#include "sphere_fit.h"

constexpr int32_t kSearchCombinations = 7315;  // C(22, 4) four-point sets
constexpr int32_t kDefaultSearchCycles = 150;  // calls one search is spread over
constexpr float kDefaultFilterScale = 300.0f;  // counts per 1000 counts of gravity

// The library's whole state. The member initialisers are the values at program
// load; compass_init resets only part of it (see state.cpp).
struct CompassState {
    int32_t search_cycles = kDefaultSearchCycles;
    uint8_t continuous_calibration = 1;
    float filter_scale = kDefaultFilterScale;
    int16_t gravity_counts = 0;  // accelerometer counts of 1 g
    int16_t field_unit = 0;      // a quarter of the magnetometer range, counts
    int16_t offset_x = 0;        // hard-iron centre, counts
    int16_t offset_y = 0;
    int16_t offset_z = 0;
    uint8_t has_offsets = 0;
    float accuracy = 0.0f;  // quality of the offsets found last
    float yaw = 0.0f;       // degrees in [0, 360), counter-clockwise
    float prev_yaw = 0.0f;
    float pitch = 0.0f;  // degrees
    float roll = 0.0f;   // degrees, negated by its accessor
    uint8_t disturbed = 0;
    float filter_state[6] = {0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f};  // accel xyz, mag xyz
    CompassSample prev_sample = {0, 0, 0, 0, 0, 0, 0};
    CompassSample sample_store[kSampleStoreSize] = {};
    uint8_t sample_count = 0;
    int16_t candidate_center_x = 0;
    int16_t candidate_center_y = 0;
    int16_t candidate_center_z = 0;
    uint16_t solution_count = 0;
    uint16_t best_solution_count = 0;
    int32_t center_sum_x = 0;
    int32_t center_sum_y = 0;
    int32_t center_sum_z = 0;
    int32_t center_spread = 0;  // sum of |change| of the candidate centre's x, counts
    int16_t prev_center_x = 0;
    uint8_t first_solution = 1;
    int32_t search_step = 0;  // inner-loop entries of the current search
    uint8_t search_a = 0;
    uint8_t search_b = 1;
    uint8_t search_c = 2;
    uint8_t search_d = 3;
    FitCache fit_cache;                  // derived from sample_store only; no state of its own
    OrientationCache orientation_cache;  // derived from the last angles' inputs
};

extern CompassState compass_state;

// Offset calibration (offset_search.cpp).
void compass_calibrate_step(CompassSample sample);

// Input low-pass filter (input_filter.cpp).
CompassSample compass_filter_input(CompassSample in);

// Heading, pitch and roll (orientation.cpp).
void compass_compute_heading(CompassSample filtered);
void compass_compute_pitch_roll(CompassSample filtered);
float atan2_deg(float x, float y);
float acos_deg(float c);
float float_mod(float x, int32_t n);

#endif  // KESTREL_COMPASS_COMPASS_INTERNAL_H

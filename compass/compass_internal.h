// Internal record and stages of the compass library. Not part of the public
// interface: only the library's own files and its tests include it.
#ifndef KESTREL_COMPASS_COMPASS_INTERNAL_H
#define KESTREL_COMPASS_COMPASS_INTERNAL_H

#include <stdint.h>

#include "compass.h"
#include "float_to_int32.h"

constexpr int kSampleStoreSize = 22;           // points of one calibration search
constexpr int32_t kSearchCombinations = 7315;  // C(22, 4) four-point sets
constexpr int32_t kDefaultSearchCycles = 150;  // calls one search is spread over
constexpr float kDefaultFilterScale = 300.0f;  // counts per 1000 counts of gravity

// Parts of a four-point fit that depend on fewer than four of the points, kept
// so that the search computes each of them once. Every value is produced by the
// same operations on the same operands as in the direct tests (sphere_fit.cpp).

// The plane through P1, P2, P3 for the distance test of a fourth point.
struct PlaneFit {
    float nx, ny, nz;  // N = (P1 - P3) x (P2 - P3), from 64-bit products
    float d;           // -(P3 . N)
    float norm;        // sqrtf(|N|^2), or sqrtf(|N|^2 / 100) when scaled
    uint8_t scaled;    // |N|^2 >= 2^32: the distance is formed in tenths
};

// The terms of the sphere centre that depend on P1, P2, P3 only.
struct SphereBase {
    float a2, b2, c2;    // 2 (P2 - P3)
    float d2;            // |P2|^2 - |P3|^2
    float t_ac;          // a1 c2 - a2 c1
    float t_bc;          // b1 c2 - b2 c1
    float t_ba;          // b1 a2 - b2 a1
    float t_ca;          // c1 a2 - c2 a1
    float t_dc;          // d1 c2 - d2 c1
    float t_da;          // d1 a2 - d2 a1
    int32_t x3, y3, z3;  // P3
    int64_t sq3;         // |P3|^2
};

// Thresholds of the tests for one field unit.
struct FitLimits {
    float plane_min;      // 0.7 field units (integer tenths)
    float plane_max;      // 8 field units
    int64_t shell_outer;  // (4 field units)^2
    int64_t shell_inner;  // shell_outer / 25
};

// What the search keeps between its combinations (and its calls). Keyed on the
// sample store's contents: any change of a stored point, from any path, makes
// calib_cache_sync start it afresh. Planes are kept for one first point a.
struct FitCache {
    uint8_t valid = 0;
    CompassSample store[kSampleStoreSize] = {};  // the contents the entries belong to
    float fx[kSampleStoreSize] = {};             // the points as floats (exact)
    float fy[kSampleStoreSize] = {};
    float fz[kSampleStoreSize] = {};
    uint8_t plane_a = 0;       // first point of every kept plane
    uint16_t plane_stamp = 0;  // entries stamped with this value are kept planes
    uint16_t plane_known[kSampleStoreSize][kSampleStoreSize] = {};  // stamp of [j][k]
    PlaneFit plane[kSampleStoreSize][kSampleStoreSize] = {};        // [j][k]: plane a, j, k
    uint8_t sphere_known = 0;
    uint8_t sphere_i = 0, sphere_j = 0, sphere_k = 0;
    SphereBase sphere = {};
};

// The last heading and pitch/roll computation with what it depended on. A
// device at rest gives the same filtered sample for many cycles, and the same
// inputs give the same angles (orientation.cpp).
struct OrientationCache {
    uint8_t heading_valid = 0;
    int16_t heading_key[10] = {};  // filtered accel and mag, offsets, gravity counts
    uint8_t heading_held = 0;      // the heading kept its previous value
    float heading = 0.0f;          // the computed heading otherwise
    uint8_t tilt_valid = 0;
    int16_t tilt_key[3] = {};  // filtered accel
    float pitch = 0.0f;
    float roll = 0.0f;
};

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

// Four-point sphere fits (sphere_fit.cpp).
int calib_plane_distance_ok(uint8_t i, uint8_t j, uint8_t k, uint8_t l);
int calib_sphere_center(uint8_t i, uint8_t j, uint8_t k, uint8_t l);
int calib_point_off_shell(uint8_t i);
// The same three tests over the search's cache: the combination (a, b, c, d)
// passes the three plane tests, has a sphere centre (stored as the candidate)
// and keeps all four points on the shell. calib_cache_sync must have been called
// after the last change of the sample store.
void calib_cache_sync(void);
FitLimits calib_limits(void);
int calib_combination_fits(const FitLimits &limits, uint8_t a, uint8_t b, uint8_t c, uint8_t d);

// Input low-pass filter (input_filter.cpp).
CompassSample compass_filter_input(CompassSample in);

// Heading, pitch and roll (orientation.cpp).
void compass_compute_heading(CompassSample filtered);
void compass_compute_pitch_roll(CompassSample filtered);
float atan2_deg(float x, float y);
float acos_deg(float c);
float float_mod(float x, int32_t n);

#endif  // KESTREL_COMPASS_COMPASS_INTERNAL_H

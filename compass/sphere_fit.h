// Records and entry points of the four-point sphere fits (sphere_fit.cpp): what
// the offset search keeps between its combinations and calls, and the tests it
// runs on one combination.
#ifndef KESTREL_COMPASS_SPHERE_FIT_H
#define KESTREL_COMPASS_SPHERE_FIT_H

#include <stdint.h>

#include "compass.h"

constexpr int kSampleStoreSize = 22;  // points of one calibration search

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

// The three tests over the search's cache: the combination (a, b, c, d)
// passes the three plane tests, has a sphere centre (stored as the candidate)
// and keeps all four points on the shell. calib_cache_sync must have been called
// after the last change of the sample store.
void calib_cache_sync(void);
FitLimits calib_limits(void);
int calib_combination_fits(const FitLimits &limits, uint8_t a, uint8_t b, uint8_t c, uint8_t d);

#endif  // KESTREL_COMPASS_SPHERE_FIT_H

// The geometry of one four-point sphere fit on the sample store: the plane
// through three points and a fourth point's distance from it, the centre of the
// sphere through four points and the shell test of a point. The search's cached
// path (sphere_fit.cpp) and the direct tests that the compass tests check it
// against both use these very routines.
//
// Coordinate differences of 16-bit readings reach 17 bits, so their products
// and the squared lengths exceed 32 bits for extreme readings; they are formed
// in 64 bits, which gives the 32-bit result wherever that one fits.
#ifndef KESTREL_COMPASS_SPHERE_FIT_GEOMETRY_H
#define KESTREL_COMPASS_SPHERE_FIT_GEOMETRY_H

#include <math.h>
#include <stdint.h>

#include "compass_internal.h"

namespace sphere_fit_geometry {

constexpr float kLargeNormSquared = 4294967296.0f;  // 2^32: above it the distance is scaled
constexpr float kLargeNormScale = 10.0f;
constexpr int32_t kPlaneDistMinTenthsOfUnit = 7;  // point-plane distance > 0.7 field units
constexpr int32_t kPlaneDistMaxUnits = 8;         // and < 8 field units
constexpr int32_t kShellOuterSquaredUnits = 16;   // |P - C| <= 4 field units
constexpr int32_t kShellInnerDivisor = 25;        // |P - C| >= 0.8 field units (16/25)
// A centre outside the 32-bit range (or NaN) has no integer value; such a fit is
// treated like a degenerate one.
constexpr float kCenterLimit = 2147483648.0f;

struct Point {
    int32_t x, y, z;
};

static inline Point point(uint8_t i) {
    const CompassSample &s = compass_state.sample_store[i];
    return Point{s.mag_x, s.mag_y, s.mag_z};
}

static inline int64_t squared_length(const Point &p) {
    return (static_cast<int64_t>(p.x) * p.x + static_cast<int64_t>(p.y) * p.y) +
           static_cast<int64_t>(p.z) * p.z;
}

// a * b - c * d on 32-bit differences, without overflow.
static inline float cross_term(int32_t a, int32_t b, int32_t c, int32_t d) {
    return static_cast<float>(static_cast<int64_t>(a) * b - static_cast<int64_t>(c) * d);
}

static inline bool center_in_range(float c) {
    return c < kCenterLimit && c >= -kCenterLimit;
}

// Written in place: the search stores it straight into its cache.
__attribute__((always_inline)) static inline void plane_fit(uint8_t i, uint8_t j, uint8_t k,
                                                            PlaneFit &f) {
    const Point p1 = point(i);
    const Point p2 = point(j);
    const Point p3 = point(k);
    // N = (P1 - P3) x (P2 - P3).
    const float nx = cross_term(p2.z - p3.z, p1.y - p3.y, p1.z - p3.z, p2.y - p3.y);
    const float ny = cross_term(p2.x - p3.x, p1.z - p3.z, p1.x - p3.x, p2.z - p3.z);
    const float nz = cross_term(p2.y - p3.y, p1.x - p3.x, p1.y - p3.y, p2.x - p3.x);
    f.nx = nx;
    f.ny = ny;
    f.nz = nz;
    f.d = -((static_cast<float>(p3.x) * nx + static_cast<float>(p3.y) * ny) +
            static_cast<float>(p3.z) * nz);
    const float nn = (nx * nx + ny * ny) + nz * nz;
    f.scaled = nn < kLargeNormSquared ? 0 : 1;
    f.norm = f.scaled == 0 ? sqrtf(nn) : sqrtf(nn / (kLargeNormScale * kLargeNormScale));
}

// Collinear P1..P3 give 0/0: NaN fails both comparisons.
static inline int plane_distance_ok(const PlaneFit &f, float x, float y, float z,
                                    const FitLimits &limits) {
    const float s = ((x * f.nx + y * f.ny) + z * f.nz) + f.d;
    const float dist = f.scaled == 0 ? fabsf(s) / f.norm : fabsf(s / kLargeNormScale) / f.norm;
    const bool far_enough = limits.plane_min < dist;
    const bool near_enough = limits.plane_max > dist;
    return far_enough && near_enough ? 1 : 0;
}

__attribute__((always_inline)) static inline SphereBase sphere_base(uint8_t i, uint8_t j,
                                                                    uint8_t k) {
    const Point p1 = point(i);
    const Point p2 = point(j);
    const Point p3 = point(k);
    // 2 (Pm - Pm+1) . C = |Pm|^2 - |Pm+1|^2 for m = 1, 2, 3.
    float a1 = static_cast<float>(p1.x - p2.x);
    float b1 = static_cast<float>(p1.y - p2.y);
    float c1 = static_cast<float>(p1.z - p2.z);
    float a2 = static_cast<float>(p2.x - p3.x);
    float b2 = static_cast<float>(p2.y - p3.y);
    float c2 = static_cast<float>(p2.z - p3.z);
    a1 = a1 + a1;
    b1 = b1 + b1;
    c1 = c1 + c1;
    a2 = a2 + a2;
    b2 = b2 + b2;
    c2 = c2 + c2;
    const int64_t sq3 = squared_length(p3);
    const float d1 = static_cast<float>(squared_length(p1) - squared_length(p2));
    const float d2 = static_cast<float>(squared_length(p2) - sq3);
    SphereBase b;
    b.a2 = a2;
    b.b2 = b2;
    b.c2 = c2;
    b.d2 = d2;
    b.t_ac = a1 * c2 - a2 * c1;
    b.t_bc = b1 * c2 - b2 * c1;
    b.t_ba = b1 * a2 - b2 * a1;
    b.t_ca = c1 * a2 - c2 * a1;
    b.t_dc = d1 * c2 - d2 * c1;
    b.t_da = d1 * a2 - d2 * a1;
    b.x3 = p3.x;
    b.y3 = p3.y;
    b.z3 = p3.z;
    b.sq3 = sq3;
    return b;
}

// Inlined into the search (one call per combination that passes the planes).
__attribute__((always_inline)) static inline int sphere_center(const SphereBase &b, uint8_t l) {
    const Point p4 = point(l);
    float a3 = static_cast<float>(b.x3 - p4.x);
    float b3 = static_cast<float>(b.y3 - p4.y);
    float c3 = static_cast<float>(b.z3 - p4.z);
    a3 = a3 + a3;
    b3 = b3 + b3;
    c3 = c3 + c3;
    const float d3 = static_cast<float>(b.sq3 - squared_length(p4));
    const float a2 = b.a2;
    const float b2 = b.b2;
    const float c2 = b.c2;
    const float d2 = b.d2;

    const float dx = b.t_ac * (b2 * c3 - b3 * c2) - (a2 * c3 - a3 * c2) * b.t_bc;
    const float dy = b.t_ba * (c2 * a3 - a2 * c3) - (b2 * a3 - a2 * b3) * b.t_ca;
    const float dz = b.t_ca * (b2 * a3 - b3 * a2) - (c2 * a3 - a2 * c3) * b.t_ba;
    if (dx == 0.0f || dy == 0.0f || dz == 0.0f) {
        return 0;
    }
    const float cx = (b.t_dc * (b2 * c3 - b3 * c2) - (d2 * c3 - d3 * c2) * b.t_bc) / dx;
    const float cy = (b.t_da * (c2 * a3 - a2 * c3) - (d2 * a3 - d3 * a2) * b.t_ca) / dy;
    const float cz = (b.t_da * (b2 * a3 - b3 * a2) - (d2 * a3 - d3 * a2) * b.t_ba) / dz;
    if (!center_in_range(cx) || !center_in_range(cy) || !center_in_range(cz)) {
        return 0;
    }
    // Truncated to an integer, then kept as 16 bits (wrapping).
    compass_state.candidate_center_x = static_cast<int16_t>(static_cast<int32_t>(cx));
    compass_state.candidate_center_y = static_cast<int16_t>(static_cast<int32_t>(cy));
    compass_state.candidate_center_z = static_cast<int16_t>(static_cast<int32_t>(cz));
    return 1;
}

__attribute__((always_inline)) static inline int point_off_shell(uint8_t i,
                                                                 const FitLimits &limits) {
    const CompassSample &p = compass_state.sample_store[i];
    const int16_t dx = static_cast<int16_t>(p.mag_x - compass_state.candidate_center_x);
    const int16_t dy = static_cast<int16_t>(p.mag_y - compass_state.candidate_center_y);
    const int16_t dz = static_cast<int16_t>(p.mag_z - compass_state.candidate_center_z);
    const int64_t r2 = squared_length(Point{dx, dy, dz});
    if (r2 > limits.shell_outer) {
        return 1;
    }
    if (r2 < limits.shell_inner) {
        return 1;
    }
    return 0;
}

}  // namespace sphere_fit_geometry

#endif  // KESTREL_COMPASS_SPHERE_FIT_GEOMETRY_H

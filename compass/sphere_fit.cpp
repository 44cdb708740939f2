// Geometry of one four-point sphere fit: the plane-distance test, the centre of
// the sphere through four points and the shell test of a point.
//
// Coordinate differences of 16-bit readings reach 17 bits, so their products
// and the squared lengths exceed 32 bits for extreme readings; they are formed
// in 64 bits, which gives the 32-bit result wherever that one fits.
#include <math.h>

#include "compass_internal.h"

namespace {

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

Point point(uint8_t i) {
    const CompassSample &s = compass_state.sample_store[i];
    return Point{s.mag_x, s.mag_y, s.mag_z};
}

int64_t squared_length(const Point &p) {
    return (static_cast<int64_t>(p.x) * p.x + static_cast<int64_t>(p.y) * p.y) +
           static_cast<int64_t>(p.z) * p.z;
}

// a * b - c * d on 32-bit differences, without overflow.
float cross_term(int32_t a, int32_t b, int32_t c, int32_t d) {
    return static_cast<float>(static_cast<int64_t>(a) * b - static_cast<int64_t>(c) * d);
}

bool center_in_range(float c) {
    return c < kCenterLimit && c >= -kCenterLimit;
}

}  // namespace

int calib_plane_distance_ok(uint8_t i, uint8_t j, uint8_t k, uint8_t l) {
    const Point p1 = point(i);
    const Point p2 = point(j);
    const Point p3 = point(k);
    const Point p4 = point(l);
    // N = (P1 - P3) x (P2 - P3).
    const float nx = cross_term(p2.z - p3.z, p1.y - p3.y, p1.z - p3.z, p2.y - p3.y);
    const float ny = cross_term(p2.x - p3.x, p1.z - p3.z, p1.x - p3.x, p2.z - p3.z);
    const float nz = cross_term(p2.y - p3.y, p1.x - p3.x, p1.y - p3.y, p2.x - p3.x);
    const float d = -((static_cast<float>(p3.x) * nx + static_cast<float>(p3.y) * ny) +
                      static_cast<float>(p3.z) * nz);
    const float s = ((static_cast<float>(p4.x) * nx + static_cast<float>(p4.y) * ny) +
                     static_cast<float>(p4.z) * nz) +
                    d;
    const float nn = (nx * nx + ny * ny) + nz * nz;
    float dist;
    if (nn < kLargeNormSquared) {
        dist = fabsf(s) / sqrtf(nn);
    } else {
        dist = fabsf(s / kLargeNormScale) / sqrtf(nn / (kLargeNormScale * kLargeNormScale));
    }
    // Collinear P1..P3 give 0/0: NaN fails both comparisons.
    const int32_t u = compass_state.field_unit;
    return static_cast<float>((kPlaneDistMinTenthsOfUnit * u) /
                              10)<dist &&static_cast<float>(kPlaneDistMaxUnits * u)>
                   dist ? 1 : 0;
}

int calib_sphere_center(uint8_t i, uint8_t j, uint8_t k, uint8_t l) {
    const Point p1 = point(i);
    const Point p2 = point(j);
    const Point p3 = point(k);
    const Point p4 = point(l);
    // 2 (Pm - Pm+1) . C = |Pm|^2 - |Pm+1|^2 for m = 1, 2, 3.
    float a1 = static_cast<float>(p1.x - p2.x);
    float b1 = static_cast<float>(p1.y - p2.y);
    float c1 = static_cast<float>(p1.z - p2.z);
    float a2 = static_cast<float>(p2.x - p3.x);
    float b2 = static_cast<float>(p2.y - p3.y);
    float c2 = static_cast<float>(p2.z - p3.z);
    float a3 = static_cast<float>(p3.x - p4.x);
    float b3 = static_cast<float>(p3.y - p4.y);
    float c3 = static_cast<float>(p3.z - p4.z);
    a1 = a1 + a1;
    b1 = b1 + b1;
    c1 = c1 + c1;
    a2 = a2 + a2;
    b2 = b2 + b2;
    c2 = c2 + c2;
    a3 = a3 + a3;
    b3 = b3 + b3;
    c3 = c3 + c3;
    const float d1 = static_cast<float>(squared_length(p1) - squared_length(p2));
    const float d2 = static_cast<float>(squared_length(p2) - squared_length(p3));
    const float d3 = static_cast<float>(squared_length(p3) - squared_length(p4));

    const float dx =
        (a1 * c2 - a2 * c1) * (b2 * c3 - b3 * c2) - (a2 * c3 - a3 * c2) * (b1 * c2 - b2 * c1);
    const float dy =
        (b1 * a2 - b2 * a1) * (c2 * a3 - a2 * c3) - (b2 * a3 - a2 * b3) * (c1 * a2 - c2 * a1);
    const float dz =
        (c1 * a2 - c2 * a1) * (b2 * a3 - b3 * a2) - (c2 * a3 - a2 * c3) * (b1 * a2 - b2 * a1);
    if (dx == 0.0f || dy == 0.0f || dz == 0.0f) {
        return 0;
    }
    const float cx =
        ((d1 * c2 - d2 * c1) * (b2 * c3 - b3 * c2) - (d2 * c3 - d3 * c2) * (b1 * c2 - b2 * c1)) /
        dx;
    const float cy =
        ((d1 * a2 - d2 * a1) * (c2 * a3 - a2 * c3) - (d2 * a3 - d3 * a2) * (c1 * a2 - c2 * a1)) /
        dy;
    const float cz =
        ((d1 * a2 - d2 * a1) * (b2 * a3 - b3 * a2) - (d2 * a3 - d3 * a2) * (b1 * a2 - b2 * a1)) /
        dz;
    if (!center_in_range(cx) || !center_in_range(cy) || !center_in_range(cz)) {
        return 0;
    }
    // Truncated to an integer, then kept as 16 bits (wrapping).
    compass_state.candidate_center_x = static_cast<int16_t>(static_cast<int32_t>(cx));
    compass_state.candidate_center_y = static_cast<int16_t>(static_cast<int32_t>(cy));
    compass_state.candidate_center_z = static_cast<int16_t>(static_cast<int32_t>(cz));
    return 1;
}

int calib_point_off_shell(uint8_t i) {
    const CompassSample &p = compass_state.sample_store[i];
    const int16_t dx = static_cast<int16_t>(p.mag_x - compass_state.candidate_center_x);
    const int16_t dy = static_cast<int16_t>(p.mag_y - compass_state.candidate_center_y);
    const int16_t dz = static_cast<int16_t>(p.mag_z - compass_state.candidate_center_z);
    const int64_t r2 = squared_length(Point{dx, dy, dz});
    const int64_t u = compass_state.field_unit;
    const int64_t outer = kShellOuterSquaredUnits * u * u;
    if (r2 > outer) {
        return 1;
    }
    if (r2 < outer / kShellInnerDivisor) {
        return 1;
    }
    return 0;
}

// The four-point sphere fits of the offset search over its cache.
//
// The search evaluates 7315 combinations of 22 points, but a plane has only
// three of them and the first three terms of a sphere centre only three: those
// parts are computed once per point triple and kept in compass_state.fit_cache,
// by the same operations as the direct tests, so every result is the same.
#include <string.h>

#include "compass_internal.h"
#include "sphere_fit_geometry.h"

using namespace sphere_fit_geometry;

namespace {

// A new stamp drops every kept plane; the table is cleared only when the stamp
// wraps.
void drop_planes(FitCache &cache) {
    cache.plane_stamp = static_cast<uint16_t>(cache.plane_stamp + 1);
    if (cache.plane_stamp == 0) {
        memset(cache.plane_known, 0, sizeof(cache.plane_known));
        cache.plane_stamp = 1;
    }
}

// Kept out of line: the search's hot path is the look-up.
__attribute__((noinline)) void fill_plane(FitCache &cache, uint8_t a, uint8_t j, uint8_t k) {
    if (cache.plane_a != a) {
        drop_planes(cache);
        cache.plane_a = a;
    }
    plane_fit(a, j, k, cache.plane[j][k]);
    cache.plane_known[j][k] = cache.plane_stamp;
}

// Distance test of point l against the plane a, j, k, computed on first use.
inline int cached_plane_ok(FitCache &cache, const FitLimits &limits, uint8_t a, uint8_t j,
                           uint8_t k, uint8_t l) {
    if (cache.plane_a != a || cache.plane_known[j][k] != cache.plane_stamp) {
        fill_plane(cache, a, j, k);
    }
    return plane_distance_ok(cache.plane[j][k], cache.fx[l], cache.fy[l], cache.fz[l], limits);
}

__attribute__((noinline)) void fill_sphere(FitCache &cache, uint8_t a, uint8_t b, uint8_t c) {
    cache.sphere = sphere_base(a, b, c);
    cache.sphere_i = a;
    cache.sphere_j = b;
    cache.sphere_k = c;
    cache.sphere_known = 1;
}

}  // namespace

FitLimits calib_limits(void) {
    const int32_t u = compass_state.field_unit;
    const int64_t u64 = u;
    FitLimits limits;
    limits.plane_min = static_cast<float>((kPlaneDistMinTenthsOfUnit * u) / 10);
    limits.plane_max = static_cast<float>(kPlaneDistMaxUnits * u);
    limits.shell_outer = kShellOuterSquaredUnits * u64 * u64;
    limits.shell_inner = limits.shell_outer / kShellInnerDivisor;
    return limits;
}

void calib_cache_sync(void) {
    FitCache &cache = compass_state.fit_cache;
    if (cache.valid != 0 &&
        memcmp(cache.store, compass_state.sample_store, sizeof(cache.store)) == 0) {
        return;
    }
    memcpy(cache.store, compass_state.sample_store, sizeof(cache.store));
    for (int i = 0; i < kSampleStoreSize; ++i) {
        cache.fx[i] = static_cast<float>(cache.store[i].mag_x);
        cache.fy[i] = static_cast<float>(cache.store[i].mag_y);
        cache.fz[i] = static_cast<float>(cache.store[i].mag_z);
    }
    drop_planes(cache);
    cache.sphere_known = 0;
    cache.valid = 1;
}

int calib_combination_fits(const FitLimits &limits, uint8_t a, uint8_t b, uint8_t c, uint8_t d) {
    FitCache &cache = compass_state.fit_cache;
    // The plane through b, c, d is not tested.
    if (cached_plane_ok(cache, limits, a, b, c, d) == 0 ||
        cached_plane_ok(cache, limits, a, b, d, c) == 0 ||
        cached_plane_ok(cache, limits, a, d, c, b) == 0) {
        return 0;
    }
    if (cache.sphere_known == 0 || cache.sphere_i != a || cache.sphere_j != b ||
        cache.sphere_k != c) {
        fill_sphere(cache, a, b, c);
    }
    if (sphere_center(cache.sphere, d) == 0) {
        return 0;
    }
    if (point_off_shell(a, limits) != 0 || point_off_shell(b, limits) != 0 ||
        point_off_shell(c, limits) != 0 || point_off_shell(d, limits) != 0) {
        return 0;
    }
    return 1;
}

/*
 * Runs the shared geometry predicates on stored points picked by index, building the plane or the
 * sphere base anew in each call, so that no intermediate value of an earlier combination is
 * reused.
 */
#include "sphere_fit_direct.h"

#include "compass_internal.h"
#include "sphere_fit_geometry.h"

using namespace sphere_fit_geometry;

int calib_plane_distance_ok(uint8_t i, uint8_t j, uint8_t k, uint8_t l) {
    const Point p4 = point(l);
    PlaneFit f;
    plane_fit(i, j, k, f);
    return plane_distance_ok(f, static_cast<float>(p4.x), static_cast<float>(p4.y),
                             static_cast<float>(p4.z), calib_limits());
}

int calib_sphere_center(uint8_t i, uint8_t j, uint8_t k, uint8_t l) {
    return sphere_center(sphere_base(i, j, k), l);
}

int calib_point_off_shell(uint8_t i) {
    return point_off_shell(i, calib_limits());
}

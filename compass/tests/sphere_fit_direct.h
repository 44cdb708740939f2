// The sphere-fit tests of one combination computed directly, without the
// search's cache: what the tests check the cached search against. Test support
// only; the library does not ship them.
#ifndef KESTREL_COMPASS_TESTS_SPHERE_FIT_DIRECT_H
#define KESTREL_COMPASS_TESTS_SPHERE_FIT_DIRECT_H

#include <stdint.h>

// Point l lies between 0.7 and 8 field units from the plane through i, j, k.
int calib_plane_distance_ok(uint8_t i, uint8_t j, uint8_t k, uint8_t l);
// The sphere through the four points has a centre in range; it becomes the
// candidate centre.
int calib_sphere_center(uint8_t i, uint8_t j, uint8_t k, uint8_t l);
// Point i lies off the shell around the candidate centre.
int calib_point_off_shell(uint8_t i);

#endif  // KESTREL_COMPASS_TESTS_SPHERE_FIT_DIRECT_H

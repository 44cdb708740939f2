// Shared fixture of the compass tests: every test starts from the state the
// program has at load, then initialised as the daemon does.
#ifndef KESTREL_COMPASS_TESTS_COMPASS_FIXTURE_H
#define KESTREL_COMPASS_TESTS_COMPASS_FIXTURE_H

#include <gtest/gtest.h>

#include "compass.h"
#include "compass_internal.h"

constexpr int16_t kGravityCounts = 1000;
constexpr int16_t kFieldRange = 1000;  // field unit 250 counts

class CompassTest : public ::testing::Test {
  protected:
    void SetUp() override {
        compass_state = CompassState{};
        compass_init(kGravityCounts, kFieldRange);
    }
};

inline CompassSample make_sample(int16_t ax, int16_t ay, int16_t az, int16_t mx, int16_t my,
                                 int16_t mz, int32_t time_ms = 0) {
    CompassSample s;
    s.accel_x = ax;
    s.accel_y = ay;
    s.accel_z = az;
    s.mag_x = mx;
    s.mag_y = my;
    s.mag_z = mz;
    s.time_ms = time_ms;
    return s;
}

inline CompassSample mag_point(int16_t mx, int16_t my, int16_t mz) {
    return make_sample(0, 0, kGravityCounts, mx, my, mz);
}

#endif  // KESTREL_COMPASS_TESTS_COMPASS_FIXTURE_H

// A device turning through many orientations in a 450-count field with a known
// hard-iron offset: the library must find the offset through compass_update
// alone and then report the heading of a device lying flat.
#include <math.h>

#include "compass_fixture.h"

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kFieldCounts = 450.0;  // magnitude of the earth field, counts
constexpr double kDipRad = 60.0 * kPi / 180.0;
constexpr int16_t kHardIron[3] = {120, -80, 300};
constexpr double kCyclePeriodS = 0.01;
constexpr int kCalibrationCycles = 60 * 100;  // a minute of turning
constexpr int kFlatCycles = 3000;             // then 30 s lying still
constexpr int kOffsetToleranceCounts = 3;
constexpr float kMinAccuracy = 3.0f;
constexpr int kNoiseCounts = 1;  // reading jitter, +-counts per axis

struct Vec {
    double x, y, z;
};

// Device axes in world coordinates (x east, y north, z up) for heading psi
// (counter-clockwise about up), then pitch theta about the device x axis and
// roll phi about the device y axis.
void device_axes(double psi, double theta, double phi, Vec axes[3]) {
    const double cps = cos(psi), sps = sin(psi);
    const double cth = cos(theta), sth = sin(theta);
    const double cph = cos(phi), sph = sin(phi);
    // R = Rz(psi) Rx(theta) Ry(phi); the columns are the device axes.
    const double r[3][3] = {
        {cps * cph - sps * sth * sph, -sps * cth, cps * sph + sps * sth * cph},
        {sps * cph + cps * sth * sph, cps * cth, sps * sph - cps * sth * cph},
        {-cth * sph, sth, cth * cph},
    };
    for (int col = 0; col < 3; ++col) {
        axes[col] = Vec{r[0][col], r[1][col], r[2][col]};
    }
}

int16_t counts(double v) {
    return static_cast<int16_t>(lround(v));
}

// Deterministic jitter in -kNoiseCounts..kNoiseCounts (a linear congruential
// generator, so every run and every platform sees the same readings).
double jitter() {
    static uint32_t seed = 12345u;
    seed = seed * 1664525u + 1013904223u;
    return static_cast<double>(static_cast<int>(seed >> 16) % (2 * kNoiseCounts + 1) -
                               kNoiseCounts);
}

CompassSample reading(double psi, double theta, double phi, int32_t time_ms) {
    Vec axes[3];
    device_axes(psi, theta, phi, axes);
    const Vec field = {0.0, kFieldCounts * cos(kDipRad), -kFieldCounts * sin(kDipRad)};
    const Vec up = {0.0, 0.0, static_cast<double>(kGravityCounts)};
    double mag[3], acc[3];
    for (int i = 0; i < 3; ++i) {
        mag[i] = axes[i].x * field.x + axes[i].y * field.y + axes[i].z * field.z;
        acc[i] = axes[i].x * up.x + axes[i].y * up.y + axes[i].z * up.z;
    }
    return make_sample(counts(acc[0]), counts(acc[1]), counts(acc[2]),
                       counts(mag[0] + kHardIron[0] + jitter()),
                       counts(mag[1] + kHardIron[1] + jitter()),
                       counts(mag[2] + kHardIron[2] + jitter()), time_ms);
}

TEST_F(CompassTest, FindsHardIronOffsetWhileTurning) {
    // Start-up as the daemon does it, with the default offsets of a missing file.
    compass_enable_continuous_calibration();
    compass_set_offsets(100, 230, 1450);

    int32_t time_ms = 0;
    int accepted = 0;
    int16_t x = 100, y = 230, z = 1450;
    for (int i = 0; i < kCalibrationCycles; ++i) {
        const double t = i * kCyclePeriodS;
        const double psi = 2.0 * kPi * t / 20.0;
        const double theta = (80.0 * kPi / 180.0) * sin(2.0 * kPi * t / 13.0);
        const double phi = (60.0 * kPi / 180.0) * sin(2.0 * kPi * t / 7.0);
        const CompassSample s = reading(psi, theta, phi, time_ms);
        compass_update(&s);
        time_ms += 10;
        // Every offset the calibration accepts lies near the true centre.
        int16_t nx = 0, ny = 0, nz = 0;
        compass_get_offsets(&nx, &ny, &nz);
        if (nx != x || ny != y || nz != z) {
            SCOPED_TRACE(testing::Message() << "cycle " << i);
            ++accepted;
            x = nx;
            y = ny;
            z = nz;
            EXPECT_NEAR(x, kHardIron[0], kOffsetToleranceCounts);
            EXPECT_NEAR(y, kHardIron[1], kOffsetToleranceCounts);
            EXPECT_NEAR(z, kHardIron[2], kOffsetToleranceCounts);
        }
    }
    EXPECT_GE(accepted, 1);
    EXPECT_NEAR(x, kHardIron[0], kOffsetToleranceCounts);
    EXPECT_NEAR(y, kHardIron[1], kOffsetToleranceCounts);
    EXPECT_NEAR(z, kHardIron[2], kOffsetToleranceCounts);
    EXPECT_GE(compass_get_accuracy(), kMinAccuracy);
    EXPECT_GE(compass_get_calibration_progress(), 100);
    EXPECT_EQ(compass_is_disturbed(), 0);

    // Lying flat with +y to the east; a count of jitter keeps the readings new.
    for (int i = 0; i < kFlatCycles; ++i) {
        CompassSample s = reading(-kPi / 2.0, 0.0, 0.0, time_ms);
        s.mag_x = static_cast<int16_t>(s.mag_x + (i % 2));
        compass_update(&s);
        time_ms += 10;
    }
    EXPECT_NEAR(compass_get_azimuth(), 90, 3);
    EXPECT_EQ(compass_get_pitch(), 0);
    EXPECT_EQ(compass_get_roll(), 0);
}

}  // namespace

// The geometric tests of one four-point fit.
#include "compass_fixture.h"
#include "sphere_fit_direct.h"

namespace {

struct P {
    int16_t x, y, z;
};

void store_points(const P (&points)[4]) {
    for (int i = 0; i < 4; ++i) {
        compass_state.sample_store[i] = mag_point(points[i].x, points[i].y, points[i].z);
    }
}

// Limits with field unit 250: 175 < distance < 2000.
TEST_F(CompassTest, PlaneDistanceWindow) {
    struct Case {
        P points[4];  // the plane through the first three; the fourth is tested
        int ok;
    };
    const Case cases[] = {
        // |N|^2 = 1e12, above 2^32: the scaled branch.
        {{{0, 0, 0}, {1000, 0, 0}, {0, 1000, 0}, {0, 0, 175}}, 0},
        {{{0, 0, 0}, {1000, 0, 0}, {0, 1000, 0}, {0, 0, 176}}, 1},
        {{{0, 0, 0}, {1000, 0, 0}, {0, 1000, 0}, {5, 7, -1999}}, 1},
        {{{0, 0, 0}, {1000, 0, 0}, {0, 1000, 0}, {0, 0, 2000}}, 0},
        // |N|^2 = 1e4: the direct branch.
        {{{0, 0, 0}, {10, 0, 0}, {0, 10, 0}, {0, 0, 175}}, 0},
        {{{0, 0, 0}, {10, 0, 0}, {0, 10, 0}, {0, 0, -176}}, 1},
        {{{0, 0, 0}, {10, 0, 0}, {0, 10, 0}, {0, 0, 1999}}, 1},
        {{{0, 0, 0}, {10, 0, 0}, {0, 10, 0}, {0, 0, 2000}}, 0},
        // Collinear plane points: N = 0, the distance 0/0 fails.
        {{{0, 0, 0}, {100, 100, 100}, {300, 300, 300}, {0, 0, 500}}, 0},
        // Equal points.
        {{{7, 7, 7}, {7, 7, 7}, {7, 7, 7}, {7, 7, 700}}, 0},
        // Extreme readings: cross products beyond 32 bits.
        {{{-32768, -32768, 0}, {32767, -32768, 0}, {-32768, 32767, 0}, {0, 0, 1000}}, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "fourth point " << c.points[3].x << " " << c.points[3].y
                                        << " " << c.points[3].z);
        store_points(c.points);
        EXPECT_EQ(calib_plane_distance_ok(0, 1, 2, 3), c.ok);
    }
}

TEST_F(CompassTest, SphereCentreThroughFourPoints) {
    // Radius 450 = 50 * |(1, 4, 8)| = 50 * |(4, 4, 7)| about (120, -80, 300).
    store_points({{170, 120, 700}, {-80, 320, 350}, {520, -130, 500}, {-80, -430, 100}});
    ASSERT_EQ(calib_sphere_center(0, 1, 2, 3), 1);
    EXPECT_EQ(compass_state.candidate_center_x, 120);
    EXPECT_EQ(compass_state.candidate_center_y, -80);
    EXPECT_EQ(compass_state.candidate_center_z, 300);
}

// Degenerate systems leave the last centre alone.
TEST_F(CompassTest, SphereCentreRejectsDegenerateSets) {
    struct Case {
        const char *what;
        P points[4];
    };
    const Case cases[] = {
        {"coplanar", {{0, 0, 0}, {100, 0, 0}, {0, 100, 0}, {100, 100, 0}}},
        {"equal points", {{5, 5, 5}, {5, 5, 5}, {9, 0, 0}, {0, 9, 0}}},
        // On a sphere, but the elimination divides by x2 - x3 = 0.
        {"second and third point share x",
         {{570, -80, 300}, {120, 370, 300}, {120, -80, 750}, {-330, -80, 300}}},
        // Nearly coplanar extreme readings: the centre lies some 7e12 counts away,
        // beyond any integer value.
        {"centre out of range", {{-32768, 0, 0}, {32767, 0, -2}, {0, 1, -1}, {0, 32767, -3}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        compass_state.candidate_center_x = 11;
        compass_state.candidate_center_y = 22;
        compass_state.candidate_center_z = 33;
        store_points(c.points);
        EXPECT_EQ(calib_sphere_center(0, 1, 2, 3), 0);
        EXPECT_EQ(compass_state.candidate_center_x, 11);
        EXPECT_EQ(compass_state.candidate_center_y, 22);
        EXPECT_EQ(compass_state.candidate_center_z, 33);
    }
}

// A point belongs to the fit between 0.8 and 4 field units (200 and 1000
// counts) from the centre, both bounds included.
TEST_F(CompassTest, PointOffShell) {
    struct Case {
        P offset;  // point minus candidate centre (120, -80, 300)
        int off;
    };
    const Case cases[] = {
        {{1000, 0, 0}, 0}, {{1001, 0, 0}, 1}, {{0, 600, -800}, 0}, {{0, 600, -801}, 1},
        {{200, 0, 0}, 0},  {{0, -199, 0}, 1}, {{120, 160, 0}, 0},  {{0, 0, 0}, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.offset.x << " " << c.offset.y << " " << c.offset.z);
        compass_state.candidate_center_x = 120;
        compass_state.candidate_center_y = -80;
        compass_state.candidate_center_z = 300;
        compass_state.sample_store[5] = mag_point(static_cast<int16_t>(120 + c.offset.x),
                                                  static_cast<int16_t>(-80 + c.offset.y),
                                                  static_cast<int16_t>(300 + c.offset.z));
        EXPECT_EQ(calib_point_off_shell(5), c.off);
    }
}

TEST_F(CompassTest, PointOffShellWithExtremeDifferences) {
    // 16-bit differences of -32768 on every axis: r2 = 3 * 2^30, beyond 32 bits.
    compass_state.sample_store[0] = mag_point(-32768, -32768, -32768);
    EXPECT_EQ(calib_point_off_shell(0), 1);
    // Differences wrap to 16 bits: 32767 - (-32768) reads back as -1.
    compass_state.candidate_center_x = -32768;
    compass_state.sample_store[1] = mag_point(32767, 0, 300);
    EXPECT_EQ(calib_point_off_shell(1), 0);
}

}  // namespace

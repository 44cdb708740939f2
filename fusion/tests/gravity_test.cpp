// Gravity and linear acceleration.
#include "fusion_test_support.h"

namespace {

// Gravity is the world's up direction seen from the device, scaled to 9.8, so it has the sign of
// the accelerometer at rest. Linear acceleration is the reading in the same unit minus gravity:
// 2000 counts are 19.6, and 19.6 - 9.8 leaves 9.8.
TEST(GravityTest, GravityAndLinearAcceleration) {
    const float s45 = 0.70710678f;
    struct Case {
        const char *name;
        Quat q;
        int32_t accel[3];
        Vec3 gravity;
        Vec3 linear;
    };
    const Case cases[] = {
        {"flat", {1, 0, 0, 0}, {0, 0, 1000}, {0, 0, 9.8f}, {0, 0, 0}},
        {"upright on bottom edge", {s45, s45, 0, 0}, {0, 1000, 0}, {0, 9.8f, 0}, {0, 0, 0}},
        {"face down", {0, 1, 0, 0}, {0, 0, -1000}, {0, 0, -9.8f}, {0, 0, 0}},
        {"flat, 2 g", {1, 0, 0, 0}, {0, 0, 2000}, {0, 0, 9.8f}, {0, 0, 9.8f}},
        {"on the left edge", {s45, 0, s45, 0}, {-1000, 0, 0}, {-9.8f, 0, 0}, {0, 0, 0}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const FusionInput in = make_input(c.accel[0], c.accel[1], c.accel[2], 0, 0, 0);
        const Vec3 g = gravity_from_attitude(c.q, in);
        EXPECT_VEC_NEAR(g, c.gravity, 1e-5f);
        EXPECT_VEC_NEAR(linear_acceleration(g, in), c.linear, 1e-5f);
    }
}

TEST(GravityTest, FlatIsExact) {
    const FusionInput in = make_input(0, 0, 1000, 0, 0, 0);
    const Vec3 g = gravity_from_attitude(Quat{1, 0, 0, 0}, in);
    // Exact comparison requires 1000 counts to convert to the same float as gravity, so that a
    // device lying flat reports no residue at all.
    EXPECT_EQ(g.z, 9.8f);
    const Vec3 a = linear_acceleration(g, in);
    EXPECT_EQ(a.x, 0.0f);
    EXPECT_EQ(a.y, 0.0f);
    EXPECT_EQ(a.z, 0.0f);
}

}  // namespace

// Absolute attitude from gravity and a heading reference.
#include <math.h>
#include <stdio.h>

#include <random>

#include "absolute_attitude.h"
#include "fusion_test_support.h"

namespace {

const float kHalfSqrt2 = 0.70710678f;

// The sign search without the check that the chosen quaternion reproduces the
// basis: the first sign combination that passes the two pair tests, which for
// some poses is a different attitude.
Quat pair_tests_only(FusionInput input) {
    return absolute_attitude::attitude_search<false>(input);
}

using AbsoluteAttitudeTest = FusionTest;

TEST_F(AbsoluteAttitudeTest, FlatPoses) {
    struct Case {
        const char *name;
        int32_t mag[3];
        Quat want;
    };
    const Case cases[] = {
        {"top edge north", {0, 20, -40}, {1, 0, 0, 0}},
        {"top edge east", {-20, 0, -40}, {kHalfSqrt2, 0, 0, -kHalfSqrt2}},
        {"top edge south", {0, -20, -40}, {0, 0, 0, -1}},  // w = 0: either sign
        {"top edge west", {20, 0, -40}, {kHalfSqrt2, 0, 0, kHalfSqrt2}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        g_fusion = kFusionInitialState;
        Quat q = attitude_from_accel_mag(make_input(0, 0, 1000, c.mag[0], c.mag[1], c.mag[2]));
        EXPECT_QUAT_NEAR(q, c.want, 1e-6f);
    }
}

TEST_F(AbsoluteAttitudeTest, FlatNorthIsExactIdentity) {
    attitude_from_accel_mag(make_input(0, 0, 1000, 0, 20, -40));
    const Vec3 h = g_fusion.heading_reference;
    EXPECT_NEAR(h.y, 20.0f / sqrtf(2000.0f), 1e-7f);
    Quat q = attitude_from_vectors(make_input(0, 0, 1000, 0, 0, 0));
    EXPECT_QUAT_BITS(q, (Quat{1.0f, -0.0f, -0.0f, -0.0f}));
}

TEST_F(AbsoluteAttitudeTest, HeldAndFallbackResults) {
    // Not unit length, so a renormalisation would show.
    const Quat held{0.0f, 0.0f, 0.0f, -2.0f};
    struct Case {
        const char *name;
        FusionInput in;
        Quat want;  // bit for bit
    };
    const Case cases[] = {
        {"accelerometer below 600", make_input(0, 0, 599, 0, 20, -40), held},
        {"accelerometer (346, 346, 0) just below", make_input(346, 346, 0, 0, 20, -40), held},
        {"field straight down", make_input(0, 0, 1000, 0, 0, -40), quat_normalize(held)},
        {"zero field", make_input(0, 0, 1000, 0, 0, 0), quat_normalize(held)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        g_fusion = kFusionInitialState;
        g_fusion.attitude = held;
        Quat q = attitude_from_accel_mag(c.in);
        EXPECT_QUAT_BITS(q, c.want);
    }
    // Exactly 600 is not below the limit.
    g_fusion.attitude = held;
    Quat q = attitude_from_accel_mag(make_input(0, 0, 600, 0, 20, -40));
    EXPECT_QUAT_NEAR(q, (Quat{1, 0, 0, 0}), 0.0f);
}

TEST_F(AbsoluteAttitudeTest, LargeAccelerometerComparesItsTrueMagnitude) {
    // 46341^2 and more overflow 32 bits (wrapped, they would read as short or
    // negative and hold the attitude); the test must still see a long vector.
    for (int32_t az : {40000, 46341, 50000, 65536}) {
        SCOPED_TRACE(az);
        g_fusion = kFusionInitialState;
        g_fusion.attitude = Quat{0.0f, 0.0f, 0.0f, -2.0f};
        const Quat q = attitude_from_accel_mag(make_input(0, 0, az, 0, 20, -40));
        EXPECT_QUAT_NEAR(q, (Quat{1, 0, 0, 0}), 0.0f);
    }
    Quat q = attitude_from_accel_mag(make_input(INT32_MIN, INT32_MIN, INT32_MIN, 0, 20, -40));
    EXPECT_GE(q.w, 0.0f);
}

TEST_F(AbsoluteAttitudeTest, ModeThreeReplacesZeroField) {
    fusion_set_mode(FUSION_MODE_BLEND_GYRO_HEADING);
    Quat q = attitude_from_accel_mag(make_input(0, 0, 1000, 0, 0, 0));
    const float r = 1.0f / sqrtf(3.0f);
    EXPECT_VEC_NEAR(g_fusion.heading_reference, (Vec3{r, r, r}), 1e-6f);
    EXPECT_QUAT_NEAR(q, axis_angle(0, 0, 1, M_PI / 4), 1e-6f);

    // Only an all-zero field is replaced.
    attitude_from_accel_mag(make_input(0, 0, 1000, 0, 0, 5));
    EXPECT_VEC_NEAR(g_fusion.heading_reference, (Vec3{0, 0, 1}), 0.0f);
    // Outside mode 3 a zero field stays zero.
    fusion_set_mode(FUSION_MODE_BLEND);
    attitude_from_accel_mag(make_input(0, 0, 1000, 0, 0, 0));
    EXPECT_VEC_NEAR(g_fusion.heading_reference, (Vec3{0, 0, 0}), 0.0f);
}

TEST_F(AbsoluteAttitudeTest, GyroHeadingFollowsGyroAttitude) {
    // Gyro attitude turned 30 degrees about up, device tilted: the heading comes
    // from the gyroscope, the tilt from the accelerometer.
    g_fusion.gyro_attitude = axis_angle(0, 0, 1, M_PI / 6);
    Quat q = attitude_from_accel_gyro_heading(make_input(0, 0, 1000, 0, 20, -40));
    EXPECT_QUAT_NEAR(q, axis_angle(0, 0, 1, M_PI / 6), 1e-6f);
}

TEST_F(AbsoluteAttitudeTest, HeadingSourceBoundary) {
    g_fusion.gyro_attitude = axis_angle(0, 0, 1, M_PI / 2);
    const FusionInput north = make_input(0, 0, 1000, 0, 20, -40);
    struct Case {
        float rate[3];
        bool gyro_heading;
    };
    const Case cases[] = {
        {{10.0f, 10.0f, 9.05f}, false},  // the sum equals the limit
        {{10.0f, -10.0f, -9.05f}, false}, {{10.0f, 10.0f, 9.0f}, true},
        {{0.0f, 0.0f, 0.0f}, true},       {{-30.0f, 0.0f, 0.0f}, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.rate[0] << " " << c.rate[1] << " " << c.rate[2]);
        for (int a = 0; a < 3; ++a)
            g_fusion.gyro_rate[a] = c.rate[a];
        Quat q = attitude_select_heading_source(north);
        EXPECT_QUAT_NEAR(q, c.gyro_heading ? g_fusion.gyro_attitude : (Quat{1, 0, 0, 0}), 1e-6f);
    }
}

// Independent model: device-to-world rotation matrix of the unit quaternion q,
// in double.
struct Matrix {
    double m[3][3];
};

Matrix rotation_matrix(const double q[4]) {
    const double w = q[0], x = q[1], y = q[2], z = q[3];
    Matrix r{{{w * w + x * x - y * y - z * z, 2 * (x * y - w * z), 2 * (x * z + w * y)},
              {2 * (x * y + w * z), w * w - x * x + y * y - z * z, 2 * (y * z - w * x)},
              {2 * (x * z - w * y), 2 * (y * z + w * x), w * w - x * x - y * y + z * z}}};
    return r;
}

// World vector v as a device would measure it: transpose(R) * v, rounded to counts.
void to_device(const Matrix &r, const double v[3], int32_t out[3]) {
    for (int c = 0; c < 3; ++c) {
        double s = r.m[0][c] * v[0] + r.m[1][c] * v[1] + r.m[2][c] * v[2];
        out[c] = static_cast<int32_t>(std::lround(s));
    }
}

constexpr double kGravityCounts = 1000.0;    // 1 g
constexpr double kFieldCounts = 4000.0;      // magnetometer field strength
constexpr double kDipRad = 1.0;              // inclination of the field, about 57 degrees
constexpr double kAttitudeTolerance = 1e-3;  // per quaternion component

// Sensor readings of a device at the unit attitude q (w, x, y, z).
FusionInput readings_for(const double q[4]) {
    const Matrix r = rotation_matrix(q);
    const double up[3] = {0.0, 0.0, kGravityCounts};
    const double field[3] = {0.0, kFieldCounts * std::cos(kDipRad),
                             -kFieldCounts * std::sin(kDipRad)};
    FusionInput in{};
    to_device(r, up, in.accel);
    to_device(r, field, in.mag);
    return in;
}

// Largest component difference between the result and q or -q.
double attitude_error(Quat got, const double q[4]) {
    const double g[4] = {got.w, got.x, got.y, got.z};
    double plus = 0.0, minus = 0.0;
    for (int i = 0; i < 4; ++i) {
        plus = std::fmax(plus, std::fabs(g[i] - q[i]));
        minus = std::fmax(minus, std::fabs(g[i] + q[i]));
    }
    return std::fmin(plus, minus);
}

struct SearchTally {
    int cases = 0;
    int mended_wrong = 0;
    int literal_wrong = 0;
    int literal_right_but_changed = 0;
    double worst_mended = 0.0;
};

void check_attitude(const double q[4], SearchTally &tally) {
    const FusionInput in = readings_for(q);
    g_fusion = kFusionInitialState;
    const Quat mended = attitude_from_accel_mag(in);
    const Quat literal = pair_tests_only(in);
    const double err_mended = attitude_error(mended, q);
    const double err_literal = attitude_error(literal, q);
    ++tally.cases;
    tally.worst_mended = std::fmax(tally.worst_mended, err_mended);
    if (err_mended >= kAttitudeTolerance) {
        ++tally.mended_wrong;
        ADD_FAILURE() << "attitude (" << q[0] << ", " << q[1] << ", " << q[2] << ", " << q[3]
                      << ") came back as (" << mended.w << ", " << mended.x << ", " << mended.y
                      << ", " << mended.z << ")";
    }
    if (err_literal >= kAttitudeTolerance) {
        ++tally.literal_wrong;
        const Quat truth{static_cast<float>(q[0]), static_cast<float>(q[1]),
                         static_cast<float>(q[2]), static_cast<float>(q[3])};
        printf(
            "  pair tests alone: (%.4f, %.4f, %.4f, %.4f) gives (%.4f, %.4f, %.4f, %.4f), "
            "%.1f degrees off\n",
            q[0], q[1], q[2], q[3], static_cast<double>(literal.w), static_cast<double>(literal.x),
            static_cast<double>(literal.y), static_cast<double>(literal.z),
            static_cast<double>(quat_angle_between(truth, literal)) * 180.0 / M_PI);
    } else if (memcmp(&literal, &mended, sizeof literal) != 0) {
        // Where the first accepted combination was right, nothing may change.
        ++tally.literal_right_but_changed;
    }
}

void report(const char *what, const SearchTally &t) {
    printf(
        "%s: %d attitudes, literal search wrong for %d, mended search wrong for %d, "
        "worst mended component error %.2e\n",
        what, t.cases, t.literal_wrong, t.mended_wrong, t.worst_mended);
}

TEST_F(AbsoluteAttitudeTest, TopEdgeWestIsAQuarterTurnNotATilt) {
    const FusionInput west = make_input(0, 0, 1000, 20, 0, -40);
    const Quat want{kHalfSqrt2, 0, 0, kHalfSqrt2};
    EXPECT_QUAT_NEAR(attitude_from_accel_mag(west), want, 1e-6f);
    // The first combination passing the pair tests alone is a different,
    // tilted attitude.
    const Quat literal = pair_tests_only(west);
    const float off = quat_angle_between(literal, want);
    EXPECT_GT(off, 0.35f) << literal.w << " " << literal.x << " " << literal.y << " " << literal.z;
}

TEST_F(AbsoluteAttitudeTest, FlatHeadingSweep) {
    SearchTally tally;
    for (int deg = 0; deg < 360; ++deg) {
        SCOPED_TRACE(deg);
        // Azimuth deg: the top edge points deg degrees east of north, a turn
        // of -deg about up.
        const double h = -deg * M_PI / 180.0 / 2.0;
        const double q[4] = {std::cos(h), 0.0, 0.0, std::sin(h)};
        check_attitude(q, tally);
    }
    report("flat headings", tally);
    EXPECT_EQ(tally.mended_wrong, 0);
    EXPECT_EQ(tally.literal_right_but_changed, 0);
    EXPECT_GE(tally.literal_wrong, 1);  // at least the top edge toward west
}

TEST_F(AbsoluteAttitudeTest, RandomAttitudesComeBack) {
    std::mt19937 rng(20261231);
    std::normal_distribution<double> normal(0.0, 1.0);
    SearchTally tally;
    for (int n = 0; n < 20000; ++n) {
        double q[4];
        double len = 0.0;
        for (double &c : q) {
            c = normal(rng);
            len += c * c;
        }
        len = std::sqrt(len);
        for (double &c : q)
            c /= len;
        check_attitude(q, tally);
        if (tally.mended_wrong > 10) {
            break;
        }
    }
    report("random attitudes", tally);
    EXPECT_EQ(tally.mended_wrong, 0);
    EXPECT_EQ(tally.literal_right_but_changed, 0);
}

}  // namespace

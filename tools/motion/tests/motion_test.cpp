// The motion generator, as the rig tests and the compare stage use it: a seed
// gives the same samples, the samples are what the true attitude makes a
// device's sensors read, and the files hold exactly the samples.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "motion.h"

namespace {

constexpr double kPi = 3.14159265358979323846;
// What the generator simulates (its defaults): Earth field of 450 counts at 60
// degrees inclination, world x east, y north, z up; 1024 counts per g.
constexpr double kFieldCounts = 450.0;
constexpr double kInclinationDeg = 60.0;
constexpr double kAccelCountsPerG = 1024.0;
constexpr double kRoundingCounts = 0.5 + 1e-6;  // noise-free counts are rounded values
// One count of gyroscope rounding at 0.07 deg/s per count, plus the rate's
// change within a step of the wobble.
constexpr double kRateToleranceDegS = 0.05;

// In 8000 cycles the tour makes its eight full turns (950 cycles each with the
// still spell before) and 250 cycles of the next at 0.45 deg per cycle.
constexpr double kTourTurnedDeg = 8 * 360.0 + 250 * 0.45;

using Vec = std::array<double, 3>;

// World vector v in device coordinates, through the rotation matrix of the
// device-to-world quaternion q (transposed).
Vec to_device(const std::array<double, 4> &q, const Vec &v) {
    const double w = q[0], x = q[1], y = q[2], z = q[3];
    const double m[3][3] = {{1 - 2 * (y * y + z * z), 2 * (x * y - w * z), 2 * (x * z + w * y)},
                            {2 * (x * y + w * z), 1 - 2 * (x * x + z * z), 2 * (y * z - w * x)},
                            {2 * (x * z - w * y), 2 * (y * z + w * x), 1 - 2 * (x * x + y * y)}};
    return {m[0][0] * v[0] + m[1][0] * v[1] + m[2][0] * v[2],
            m[0][1] * v[0] + m[1][1] * v[1] + m[2][1] * v[2],
            m[0][2] * v[0] + m[1][2] * v[1] + m[2][2] * v[2]};
}

// Device-frame rotation from attitude a to attitude b, as a rate over dt (rad/s).
Vec body_rate(const std::array<double, 4> &a, const std::array<double, 4> &b, double dt) {
    // r = conj(a) (x) b
    const double w = a[0] * b[0] + a[1] * b[1] + a[2] * b[2] + a[3] * b[3];
    const Vec v = {a[0] * b[1] - a[1] * b[0] - a[2] * b[3] + a[3] * b[2],
                   a[0] * b[2] + a[1] * b[3] - a[2] * b[0] - a[3] * b[1],
                   a[0] * b[3] - a[1] * b[2] + a[2] * b[1] - a[3] * b[0]};
    const double n = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    if (n == 0.0) {
        return {0.0, 0.0, 0.0};
    }
    const double angle = 2.0 * std::atan2(n, w);
    return {v[0] / n * angle / dt, v[1] / n * angle / dt, v[2] / n * angle / dt};
}

TEST(Motion, SeedGivesTheSameSamples) {
    MotionConfig config;
    config.cycles = 3000;
    config.seed = 7;
    config.wobble_deg_s = 5.0;
    const std::vector<MotionSample> first = motion_generate(config);
    const std::vector<MotionSample> again = motion_generate(config);
    ASSERT_EQ(first.size(), 3000u);
    ASSERT_EQ(again.size(), first.size());
    size_t differing = 0;
    for (size_t k = 0; k < first.size(); ++k) {
        EXPECT_EQ(first[k].axes, again[k].axes) << k;
        EXPECT_EQ(first[k].attitude, again[k].attitude) << k;
    }
    config.seed = 8;
    const std::vector<MotionSample> other = motion_generate(config);
    for (size_t k = 0; k < first.size(); ++k) {
        differing += first[k].axes != other[k].axes ? 1 : 0;
        // The seed moves the noise only, not the motion.
        EXPECT_EQ(first[k].attitude, other[k].attitude) << k;
    }
    EXPECT_GT(differing, first.size() / 2);
}

// Without noise every sample is the truth seen through the simulated sensors:
// gravity and the field rotated into the device, offsets added, and the
// gyroscope reading the rotation to the next cycle's attitude.
TEST(Motion, SamplesAgreeWithTheTruth) {
    struct Case {
        const char *kind;
        double wobble_deg_s;
        double turned_deg;  // total rotation the motion makes
    };
    const Case cases[] = {
        {"still", 0.0, 0.0},     {"turn-x", 0.0, 360.0},        {"turn-y", 0.0, 360.0},
        {"turn-z", 0.0, 360.0},  {"tour", 0.0, kTourTurnedDeg}, {"tour", 5.0, -1.0},
        {"diagonal", 0.0, -1.0},
    };
    const double inclination = kInclinationDeg * kPi / 180.0;
    const Vec field = {0.0, kFieldCounts * std::cos(inclination),
                       -kFieldCounts * std::sin(inclination)};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.kind << " wobble " << c.wobble_deg_s);
        MotionConfig config;
        config.kind = c.kind;
        config.cycles = 8000;
        config.wobble_deg_s = c.wobble_deg_s;
        config.noise = false;
        const std::vector<MotionSample> samples = motion_generate(config);
        ASSERT_EQ(samples.size(), 8000u);
        const double dt = config.period_ms / 1000.0;
        double turned_deg = 0.0;
        for (size_t k = 0; k + 1 < samples.size(); ++k) {
            const MotionSample &s = samples[k];
            ASSERT_DOUBLE_EQ(s.time_ms, static_cast<double>(k) * config.period_ms);
            const Vec a = to_device(s.attitude, {0.0, 0.0, kAccelCountsPerG});
            const Vec m = to_device(s.attitude, field);
            const Vec rate = body_rate(s.attitude, samples[k + 1].attitude, dt);
            for (int i = 0; i < 3; ++i) {
                ASSERT_NEAR(s.axes[i], a[i], kRoundingCounts) << "accel " << i << " cycle " << k;
                ASSERT_NEAR(s.axes[3 + i], m[i] + config.hard_iron[i], kRoundingCounts)
                    << "mag " << i << " cycle " << k;
                const double read_deg_s =
                    (s.axes[6 + i] - config.gyro_bias[i]) * config.gyro_deg_s_per_count;
                ASSERT_NEAR(read_deg_s, rate[i] * 180.0 / kPi, kRateToleranceDegS)
                    << "gyro " << i << " cycle " << k;
            }
            turned_deg += std::sqrt(rate[0] * rate[0] + rate[1] * rate[1] + rate[2] * rate[2]) *
                          dt * 180.0 / kPi;
        }
        if (c.turned_deg >= 0.0) {
            EXPECT_NEAR(turned_deg, c.turned_deg, 1.0);
        }
    }
}

// The stream and truth files hold the samples, one line per cycle, in the
// formats the rig and the runner read.
TEST(Motion, FilesHoldTheSamples) {
    MotionConfig config;
    config.cycles = 500;
    config.kind = "diagonal";
    const std::vector<MotionSample> samples = motion_generate(config);
    const char *tmp = std::getenv("TMPDIR");
    const std::string base =
        std::string(tmp != nullptr ? tmp : "/tmp") + "/motion_test." + std::to_string(getpid());
    ASSERT_TRUE(motion_write_stream(base + ".stream", samples));
    ASSERT_TRUE(motion_write_truth(base + ".truth", samples));
    std::ifstream stream(base + ".stream");
    std::ifstream truth(base + ".truth");
    std::string line;
    std::getline(truth, line);
    EXPECT_EQ(line[0], '#');  // a header the runner skips
    for (size_t k = 0; k < samples.size(); ++k) {
        ASSERT_TRUE(std::getline(stream, line)) << k;
        std::string expected;
        for (int i = 0; i < 9; ++i) {
            expected += (i == 0 ? "" : " ") + std::to_string(samples[k].axes[i]);
        }
        EXPECT_EQ(line, expected) << k;
        ASSERT_TRUE(std::getline(truth, line)) << k;
        std::istringstream words(line);
        size_t cycle = 0;
        double time_ms = 0.0;
        std::array<double, 4> q;
        ASSERT_TRUE(words >> cycle >> time_ms >> q[0] >> q[1] >> q[2] >> q[3]) << line;
        EXPECT_EQ(cycle, k);
        EXPECT_NEAR(time_ms, samples[k].time_ms, 1e-3);
        for (int i = 0; i < 4; ++i) {
            EXPECT_NEAR(q[i], samples[k].attitude[i], 1e-9);
        }
    }
    EXPECT_FALSE(std::getline(stream, line));
    EXPECT_FALSE(std::getline(truth, line));
    unlink((base + ".stream").c_str());
    unlink((base + ".truth").c_str());
}

}  // namespace

/*
 * Simulates the accelerometer, magnetometer and gyroscope of a turning device and keeps the true
 * attitude beside each reading. segments turns the configured kind into a plan of axes and
 * lengths, which motion_generate walks cycle by cycle, rotating two fixed world vectors into the
 * device frame, adding offsets and noise, and then advancing the attitude. The two writers store
 * the readings and the truth as separate text files. All noise comes from one seeded sequence, so
 * the order of the draws is part of the result.
 */
#include "motion.h"

#include <cmath>
#include <cstdio>

namespace {

// Earth field: 45 uT at 10 counts per uT, inclination 60 degrees (northern
// hemisphere, so the field points down); world frame x east, y north, z up.
constexpr double kFieldCounts = 450.0;
constexpr double kInclinationDeg = 60.0;
constexpr double kAccelCountsPerG = 1024.0;
// Noise, one standard deviation in counts.
constexpr double kAccelNoise = 4.0;
constexpr double kMagNoise = 3.0;
constexpr double kGyroNoise = 1.0;
// The tour: still spells between full turns about one axis after another.
constexpr int kStillCycles = 150;
// A single turn starts after a longer still spell, so that a gyroscope bias has
// been estimated by then.
constexpr int kTurnLeadCycles = 500;
constexpr double kTurnDegrees = 360.0;
constexpr double kPi = 3.14159265358979323846;
// Hand wobble during turns: one sine per device axis, starting at rate 0 when a
// turn starts, at frequencies that share no short common period.
constexpr double kWobbleHz[3] = {0.7, 0.9, 1.1};

using Vec = std::array<double, 3>;
using Quat = std::array<double, 4>;

// Hamilton product with the scalar part first. The order of the factors matters: as rotations, b
// acts first and then a.
Quat multiply(const Quat &a, const Quat &b) {
    return {a[0] * b[0] - a[1] * b[1] - a[2] * b[2] - a[3] * b[3],
            a[0] * b[1] + a[1] * b[0] + a[2] * b[3] - a[3] * b[2],
            a[0] * b[2] - a[1] * b[3] + a[2] * b[0] + a[3] * b[1],
            a[0] * b[3] + a[1] * b[2] - a[2] * b[1] + a[3] * b[0]};
}

// World vector seen in device coordinates: conj(q) (0, v) q.
Vec to_device(const Quat &q, const Vec &v) {
    // The conjugate is the inverse only for a quaternion of length 1, so q has to stay normalized.
    const Quat conj = {q[0], -q[1], -q[2], -q[3]};
    const Quat r = multiply(multiply(conj, {0.0, v[0], v[1], v[2]}), q);
    return {r[1], r[2], r[3]};
}

Quat normalized(const Quat &q) {
    const double n = std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3]);
    return {q[0] / n, q[1] / n, q[2] / n, q[3] / n};
}

// The vector must not be zero. {1, 1, 1} becomes about 0.577 per component, so a slanted axis
// turns at the same total rate as a single one.
Vec unit(const Vec &v) {
    const double n = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    return {v[0] / n, v[1] / n, v[2] / n};
}

// splitmix64 and Box-Muller: the same numbers on every machine for a seed.
struct Noise {
    uint64_t state;
    // Second value of the last pair, valid only while has_spare is set.
    double spare;
    bool has_spare;
};

// Only the addition changes the state; the mixing works on a copy. Unsigned wraparound is part of
// the method.
uint64_t next_u64(Noise *n) {
    uint64_t z = (n->state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

double uniform(Noise *n) {
    // The shift keeps 53 bits, which a double holds exactly, and the divisor is 2^53. Adding 0.5
    // keeps the result above 0, so the logarithm in gaussian stays finite.
    return (static_cast<double>(next_u64(n) >> 11) + 0.5) / 9007199254740992.0;  // (0, 1)
}

// Two uniform draws yield two independent normal values: the cosine one is returned now and the
// sine one on the next call, which then draws nothing.
double gaussian(Noise *n) {
    if (n->has_spare) {
        n->has_spare = false;
        return n->spare;
    }
    const double r = std::sqrt(-2.0 * std::log(uniform(n)));
    const double a = 2.0 * kPi * uniform(n);
    n->spare = r * std::sin(a);
    n->has_spare = true;
    return r * std::cos(a);
}

// Rounds halves away from zero (2.5 to 3, -2.5 to -3) and does not clamp to a sensor's range.
int32_t counts(double value) {
    return static_cast<int32_t>(std::lround(value));
}

// Device-frame rotation axis of each tour segment (zero: keep still).
std::vector<std::pair<Vec, int>> segments(const MotionConfig &config) {
    // At 45 deg/s and 10 ms this is 360 / 45 * 1000 / 10 = 800 cycles. At 70 deg/s, 514.29 rounds
    // to 514, so the turn ends at 359.8 degrees. It is computed for every kind, so rate and period
    // must be nonzero even for "still".
    const int turn_cycles =
        static_cast<int>(std::lround(kTurnDegrees / config.rate_deg_s * 1000.0 / config.period_ms));
    const Vec still = {0.0, 0.0, 0.0};
    if (config.kind == "still") {
        return {{still, config.cycles}};
    }
    if (config.kind == "x" || config.kind == "y" || config.kind == "z" ||
        config.kind == "diagonal") {
        const Vec axis = config.kind == "x"   ? Vec{1, 0, 0}
                         : config.kind == "y" ? Vec{0, 1, 0}
                         : config.kind == "z" ? Vec{0, 0, 1}
                                              : unit({1, 1, 1});
        // The turning segment is as long as the whole run, so the run ends inside it and the plan
        // does not repeat.
        return {{still, kStillCycles}, {axis, config.cycles}};
    }
    if (config.kind == "turn-x" || config.kind == "turn-y" || config.kind == "turn-z") {
        const Vec axis = config.kind == "turn-x"   ? Vec{1, 0, 0}
                         : config.kind == "turn-y" ? Vec{0, 1, 0}
                                                   : Vec{0, 0, 1};
        return {{still, kTurnLeadCycles}, {axis, turn_cycles}, {still, config.cycles}};
    }
    // Any kind not matched above ends up here, not just "tour".
    const Vec axes[] = {{1, 0, 0},       {0, 1, 0},       {0, 0, 1},       unit({1, 1, 0}),
                        unit({1, 0, 1}), unit({0, 1, 1}), unit({1, 1, 1}), unit({1, -1, 1})};
    std::vector<std::pair<Vec, int>> out;
    for (const Vec &axis : axes) {
        out.push_back({still, kStillCycles});
        out.push_back({axis, turn_cycles});
    }
    return out;
}

}  // namespace

// Keep this list in step with segments, which reports no error for an unknown name but returns the
// tour.
bool motion_kind_known(const std::string &kind) {
    return kind == "still" || kind == "x" || kind == "y" || kind == "z" || kind == "diagonal" ||
           kind == "tour" || kind == "turn-x" || kind == "turn-y" || kind == "turn-z";
}

std::vector<MotionSample> motion_generate(const MotionConfig &config) {
    const double inclination = kInclinationDeg * kPi / 180.0;
    // Gives 0 east, 225 north and about 390 down, in counts.
    const Vec field = {0.0, kFieldCounts * std::cos(inclination),
                       -kFieldCounts * std::sin(inclination)};
    const Vec up = {0.0, 0.0, kAccelCountsPerG};
    const double dt = config.period_ms / 1000.0;
    const double rate = config.rate_deg_s * kPi / 180.0;
    const std::vector<std::pair<Vec, int>> plan = segments(config);
    Noise noise = {config.seed, 0.0, false};
    // Without noise the draws still happen and are multiplied by 0.
    const double scale = config.noise ? 1.0 : 0.0;

    std::vector<MotionSample> samples;
    Quat q = {1.0, 0.0, 0.0, 0.0};  // flat, face up, top edge to magnetic north
    size_t segment = 0;
    int in_segment = 0;
    for (int k = 0; k < config.cycles; ++k) {
        // The plan starts over after its last segment. The loop also steps past segments of length
        // 0, and a plan with a single segment simply runs on.
        while (plan.size() > 1 && in_segment >= plan[segment].second) {
            segment = (segment + 1) % plan.size();
            in_segment = 0;
        }
        ++in_segment;
        const Vec &axis = plan[segment].first;
        Vec omega = {axis[0] * rate, axis[1] * rate, axis[2] * rate};  // rad/s, device
        const bool turning = axis[0] != 0.0 || axis[1] != 0.0 || axis[2] != 0.0;
        const bool wobbling = turning && config.wobble_deg_s > 0.0;
        if (wobbling) {
            // in_segment was already incremented, so the first cycle of a turn has t = 0 and no
            // wobble.
            const double t = (in_segment - 1) * dt;  // s since the turn started
            for (int i = 0; i < 3; ++i) {
                omega[i] +=
                    config.wobble_deg_s * kPi / 180.0 * std::sin(2.0 * kPi * kWobbleHz[i] * t);
            }
        }

        MotionSample s;
        // The attitude is stored before the step below, so it matches this sample's accelerometer
        // and magnetometer readings; the gyroscope rate is the one that leads to the next sample.
        s.attitude = q;
        s.time_ms = k * config.period_ms;
        const Vec a = to_device(q, up);
        const Vec m = to_device(q, field);
        for (int i = 0; i < 3; ++i) {
            // Each axis draws for accelerometer, magnetometer and gyroscope in turn. Reordering
            // these statements would change the stream a seed produces.
            s.axes[i] = counts(a[i] + scale * kAccelNoise * gaussian(&noise));
            // The hard-iron offset is added after the rotation, so it stays fixed to the device as
            // it turns.
            s.axes[3 + i] =
                counts(m[i] + config.hard_iron[i] + scale * kMagNoise * gaussian(&noise));
            s.axes[6 + i] = counts(omega[i] * 180.0 / kPi / config.gyro_deg_s_per_count +
                                   config.gyro_bias[i] + scale * kGyroNoise * gaussian(&noise));
        }
        samples.push_back(s);

        // Exact step of the body rate, constant over one period: q := q (x) exp(omega dt / 2).
        const double angle =
            wobbling
                ? dt * std::sqrt(omega[0] * omega[0] + omega[1] * omega[1] + omega[2] * omega[2])
                : rate * dt * std::sqrt(axis[0] * axis[0] + axis[1] * axis[1] + axis[2] * axis[2]);
        // Keeping still gives angle 0, which would make the next line divide zero by zero.
        if (angle > 0.0) {
            // angle / dt is the length of omega, so omega * h is the unit axis times sin(angle /
            // 2). At 45 deg/s and 10 ms, h is about 0.005.
            const double h = std::sin(angle / 2.0) / (angle / dt);
            // The step multiplies from the right because omega is in device axes. Normalizing
            // keeps rounding errors from building up over many cycles.
            q = normalized(
                multiply(q, {std::cos(angle / 2.0), omega[0] * h, omega[1] * h, omega[2] * h}));
        }
    }
    return samples;
}

bool motion_write_stream(const std::string &path, const std::vector<MotionSample> &samples) {
    FILE *out = std::fopen(path.c_str(), "w");
    if (out == nullptr) {
        return false;
    }
    for (const MotionSample &s : samples) {
        std::fprintf(out, "%d %d %d %d %d %d %d %d %d\n", s.axes[0], s.axes[1], s.axes[2],
                     s.axes[3], s.axes[4], s.axes[5], s.axes[6], s.axes[7], s.axes[8]);
    }
    // fclose writes out what is still buffered, so a failure there also makes the result false.
    return std::fclose(out) == 0;
}

bool motion_write_truth(const std::string &path, const std::vector<MotionSample> &samples) {
    FILE *out = std::fopen(path.c_str(), "w");
    if (out == nullptr) {
        return false;
    }
    // Because of this header, sample k is on line k + 2 here but on line k + 1 of the stream file,
    // counting lines from 1.
    std::fprintf(out, "# cycle time_ms w x y z (device to world: x east, y north, z up)\n");
    for (size_t k = 0; k < samples.size(); ++k) {
        const MotionSample &s = samples[k];
        std::fprintf(out, "%zu %.3f %.9f %.9f %.9f %.9f\n", k, s.time_ms, s.attitude[0],
                     s.attitude[1], s.attitude[2], s.attitude[3]);
    }
    return std::fclose(out) == 0;
}

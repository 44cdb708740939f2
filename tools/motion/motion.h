// Synthetic sensor streams for the device rig: a device that lies still or turns
// about chosen axes in a consistent Earth field, seen through an accelerometer,
// a magnetometer with a hard-iron offset and a biased gyroscope, with noise.
// Deterministic for a given seed.
#ifndef KESTREL_TOOLS_MOTION_MOTION_H
#define KESTREL_TOOLS_MOTION_MOTION_H

#include <array>
#include <cstdint>
#include <string>
#include <vector>

struct MotionConfig {
    // still, x, y, z, diagonal, tour, or turn-x, turn-y, turn-z (one full turn
    // between two still spells)
    std::string kind = "tour";
    int cycles = 12000;
    uint64_t seed = 1;
    double rate_deg_s = 45.0;  // turn rate of the rotations
    double period_ms = 10.0;   // time between samples (the daemon's sleep plus work)
    std::array<double, 3> hard_iron = {-35.0, 180.0, 420.0};  // counts
    std::array<double, 3> gyro_bias = {2.0, -3.0, 1.0};       // counts
    double gyro_deg_s_per_count = 0.07;  // true sensitivity of the simulated gyroscope
    // Amplitude of a hand's wobble about each device axis during turns, deg/s (0:
    // none). A turn at a perfectly constant rate about one axis looks like rest
    // to a detector that watches how much the gyroscope readings change.
    double wobble_deg_s = 0.0;
    bool noise = true;
};

struct MotionSample {
    std::array<int32_t, 9> axes;     // accel x y z, mag x y z, gyro x y z in counts
    std::array<double, 4> attitude;  // true device-to-world quaternion w, x, y, z
    double time_ms;
};

// The motion kinds known to motion_generate.
bool motion_kind_known(const std::string &kind);

std::vector<MotionSample> motion_generate(const MotionConfig &config);

// The rig's stream: one line of nine values per sample.
bool motion_write_stream(const std::string &path, const std::vector<MotionSample> &samples);
// The true attitude per cycle: "cycle time_ms w x y z".
bool motion_write_truth(const std::string &path, const std::vector<MotionSample> &samples);

#endif  // KESTREL_TOOLS_MOTION_MOTION_H

// motion_gen: writes a sensor stream for the device rig, and optionally the true
// attitude per cycle.
//
//   motion_gen [--motion tour|still|x|y|z|diagonal|turn-x|turn-y|turn-z] [--cycles N]
//              [--seed S] [--rate DEG_PER_S] [--period-ms MS] [--gyro-scale SENSITIVITY]
//              [--wobble DEG_PER_S] [--no-noise] [--truth FILE] STREAM
//
// --gyro-scale is the simulated gyroscope's true sensitivity in deg/s per count
// (0.07); --wobble the amplitude of a hand's wobble about each axis during turns.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "motion.h"

namespace {

int usage() {
    std::fprintf(stderr,
                 "usage: motion_gen [--motion tour|still|x|y|z|diagonal|turn-x|turn-y|turn-z]\n"
                 "                  [--cycles N] [--seed S] [--rate DEG_PER_S] [--period-ms MS]\n"
                 "                  [--gyro-scale SENSITIVITY] [--wobble DEG_PER_S] [--no-noise]\n"
                 "                  [--truth FILE] STREAM\n");
    return 2;
}

}  // namespace

int main(int argc, char **argv) {
    MotionConfig config;
    std::string truth;
    std::string stream;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool has_value = i + 1 < argc;
        if (arg == "--motion" && has_value) {
            config.kind = argv[++i];
        } else if (arg == "--cycles" && has_value) {
            config.cycles = std::atoi(argv[++i]);
        } else if (arg == "--seed" && has_value) {
            config.seed = std::strtoull(argv[++i], nullptr, 10);
        } else if (arg == "--rate" && has_value) {
            config.rate_deg_s = std::atof(argv[++i]);
        } else if (arg == "--period-ms" && has_value) {
            config.period_ms = std::atof(argv[++i]);
        } else if (arg == "--gyro-scale" && has_value) {
            config.gyro_deg_s_per_count = std::atof(argv[++i]);
        } else if (arg == "--wobble" && has_value) {
            config.wobble_deg_s = std::atof(argv[++i]);
        } else if (arg == "--no-noise") {
            config.noise = false;
        } else if (arg == "--truth" && has_value) {
            truth = argv[++i];
        } else if (!arg.empty() && arg[0] != '-' && stream.empty()) {
            stream = arg;
        } else {
            return usage();
        }
    }
    if (stream.empty() || !motion_kind_known(config.kind) || config.cycles <= 0 ||
        config.rate_deg_s <= 0.0 || config.period_ms <= 0.0 || config.gyro_deg_s_per_count <= 0.0 ||
        config.wobble_deg_s < 0.0) {
        return usage();
    }
    const std::vector<MotionSample> samples = motion_generate(config);
    if (!motion_write_stream(stream, samples)) {
        std::fprintf(stderr, "motion_gen: cannot write %s\n", stream.c_str());
        return 1;
    }
    if (!truth.empty() && !motion_write_truth(truth, samples)) {
        std::fprintf(stderr, "motion_gen: cannot write %s\n", truth.c_str());
        return 1;
    }
    return 0;
}

// sensor_files: prints fusiond's two files decoded and says what in them the
// daemon would ignore or alter.
//
//   sensor_files [--calibration FILE] [--state FILE]
//
// Without options it reads the daemon's two files ("/data/sensor/sensors.dat"
// and "/data/sensor/sensors_fusion.dat", under "/data/vendor/sensor" on a
// device); with one option only that file.
// Each file is opened as the daemon opens it: a link is not followed and only a
// regular file is read; for anything else it says what the daemon does.
// Exit status: 0 the daemon takes the files as they are, 1 it would ignore or
// alter part of one, or one is missing or cannot be read; 2 bad usage.
#include <stdio.h>
#include <string.h>

#include "data_file_decoder.h"
#include "data_paths.h"

namespace {

constexpr int kExitSound = 0;
constexpr int kExitProblem = 1;
constexpr int kExitUsage = 2;

// Prints one file; false when the daemon would not take it as it is.
bool show(const char *path, const char *what, DataFileReport (*read)(const char *)) {
    printf("%s (%s):\n", path, what);
    const DataFileReport report = read(path);
    fputs(report.text.c_str(), stdout);
    return report.sound;
}

}  // namespace

int main(int argc, char **argv) {
    const char *calibration = nullptr;
    const char *state = nullptr;
    for (int i = 1; i < argc; ++i) {
        if (strcmp(argv[i], "--calibration") == 0 && i + 1 < argc && calibration == nullptr) {
            calibration = argv[++i];
        } else if (strcmp(argv[i], "--state") == 0 && i + 1 < argc && state == nullptr) {
            state = argv[++i];
        } else {
            fprintf(stderr, "usage: sensor_files [--calibration FILE] [--state FILE]\n");
            return kExitUsage;
        }
    }
    if (calibration == nullptr && state == nullptr) {
        calibration = kCalibrationPath;
        state = kFusionStatePath;
    }
    bool sound = true;
    if (calibration != nullptr) {
        sound = show(calibration, "magnetometer calibration", read_calibration_file) && sound;
    }
    if (state != nullptr) {
        sound = show(state, "fusion state", read_fusion_state_file) && sound;
    }
    return sound ? kExitSound : kExitProblem;
}

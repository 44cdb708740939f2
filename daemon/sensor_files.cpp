// sensor_files: prints fusiond's two files decoded and says what in them the
// daemon would ignore or alter.
//
//   sensor_files [--calibration FILE] [--state FILE]
//
// Without options it reads the daemon's two files ("/data/sensor/sensors.dat"
// and "/data/sensor/sensors_fusion.dat", under "/data/vendor/sensor" on a
// device); with one option only that file.
// Exit status: 0 the daemon takes the files as they are, 1 it would ignore or
// alter part of one, or one cannot be read; 2 bad usage.
#include <errno.h>
#include <stdio.h>
#include <string.h>

#include <string>

#include "data_file_decoder.h"
#include "data_paths.h"

namespace {

constexpr int kExitSound = 0;
constexpr int kExitProblem = 1;
constexpr int kExitUsage = 2;

bool read_file(const char *path, std::string *bytes, int *error) {
    FILE *file = fopen(path, "rb");
    if (file == nullptr) {
        *error = errno;
        return false;
    }
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof(buffer), file)) > 0) {
        bytes->append(buffer, n);
    }
    const bool ok = ferror(file) == 0;
    *error = ok ? 0 : EIO;
    fclose(file);
    return ok;
}

// Prints one file; false when it has a problem or cannot be read.
bool show(const char *path, const char *what, DataFileReport (*decode)(const std::string &)) {
    printf("%s (%s):\n", path, what);
    std::string bytes;
    int error = 0;
    if (!read_file(path, &bytes, &error)) {
        printf("  problem: cannot be read: %s\n", strerror(error));
        return false;
    }
    const DataFileReport report = decode(bytes);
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
        sound = show(calibration, "magnetometer calibration", decode_calibration_file) && sound;
    }
    if (state != nullptr) {
        sound = show(state, "fusion state", decode_fusion_state_file) && sound;
    }
    return sound ? kExitSound : kExitProblem;
}

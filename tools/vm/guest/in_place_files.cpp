/*
 * Overwrites the two save files at their final paths, with no temporary copy or rename, so an
 * interrupted save can leave neither the old nor the new content whole.
 */
#include "in_place_files.h"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include "data_paths.h"

namespace {

constexpr mode_t kFileMode = 0666;

}  // namespace

int in_place_save_calibration(int32_t x, int32_t y, int32_t z, int32_t level) {
    FILE *file = fopen(kCalibrationPath, "w+");
    if (file == nullptr) {
        return -1;
    }
    fprintf(file, "%d\n%d\n%d\n%d\n", x, y, z, level);
    fclose(file);
    return 0;
}

int in_place_save_fusion_state(const void *buffer, size_t length) {
    // Without O_TRUNC, a shorter buffer leaves the old tail: 10 bytes over 16 keep the last 6.
    const int fd = open(kFusionStatePath, O_WRONLY | O_CREAT, kFileMode);
    if (fd < 0) {
        return -1;
    }
    const ssize_t written = write(fd, buffer, length);
    close(fd);
    return written == static_cast<ssize_t>(length) ? 0 : -1;
}

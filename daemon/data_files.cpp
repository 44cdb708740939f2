#include "data_files.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "daemon_log.h"
#include "log.h"

namespace {

constexpr char kDataDir[] = "/data/sensor";
constexpr char kCalibrationPath[] = "/data/sensor/sensors.dat";
constexpr char kCalibrationTempPath[] = "/data/sensor/sensors.dat.tmp";
constexpr char kFusionStatePath[] = "/data/sensor/sensors_fusion.dat";
constexpr char kFusionStateTempPath[] = "/data/sensor/sensors_fusion.dat.tmp";
constexpr mode_t kDirMode = 0777;   // the creation mask applies
constexpr mode_t kFileMode = 0666;  // the creation mask applies
constexpr char kCalibrationFormat[] = "%d\n%d\n%d\n%d\n";
constexpr int kCalibrationValues = 4;
constexpr size_t kCalibrationTextBytes = 64;  // four "%d\n" of at most 12 bytes each

// Writes all bytes, resuming after interrupts and partial writes.
bool write_all(int fd, const void *data, size_t length) {
    const char *p = static_cast<const char *>(data);
    while (length > 0) {
        const ssize_t n = write(fd, p, length);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        p += n;
        length -= static_cast<size_t>(n);
    }
    return true;
}

// The new content goes to temp_path, is fsynced, and only then renamed over
// path, so a crash at any point leaves path with the old or the new content.
int replace_file(const char *temp_path, const char *path, const void *data, size_t length) {
    const int fd = open(temp_path, O_WRONLY | O_CREAT | O_TRUNC, kFileMode);
    if (fd < 0) {
        __android_log_print(ANDROID_LOG_ERROR, DAEMON_LOG_TAG, "Open error");
        return -1;
    }
    bool ok = write_all(fd, data, length);
    if (ok && fsync(fd) != 0) {
        ok = false;
    }
    if (close(fd) != 0) {
        ok = false;
    }
    if (ok && rename(temp_path, path) != 0) {
        ok = false;
    }
    if (!ok) {
        unlink(temp_path);
        return -1;
    }
    return 0;
}

// Creates an empty file with the daemon's permission bits.
void create_empty(const char *path) {
    const int fd = creat(path, kFileMode);
    if (fd >= 0) {
        close(fd);
    }
}

}  // namespace

int scan_calibration(FILE *file, int32_t *x, int32_t *y, int32_t *z, int32_t *level) {
    return fscanf(file, kCalibrationFormat, x, y, z, level);
}

int load_calibration(int32_t *x, int32_t *y, int32_t *z, int32_t *level) {
    if (access(kDataDir, F_OK) != 0 && mkdir(kDataDir, kDirMode) != 0) {
        return -1;
    }
    if (access(kCalibrationPath, F_OK) != 0) {
        create_empty(kCalibrationPath);
        return -1;
    }
    FILE *file = fopen(kCalibrationPath, "r");
    if (file == nullptr) {
        return -1;
    }
    const int converted = scan_calibration(file, x, y, z, level);
    fclose(file);
    return converted == kCalibrationValues ? 0 : -1;
}

int save_calibration(int32_t x, int32_t y, int32_t z, int32_t level) {
    char text[kCalibrationTextBytes];
    const int n = snprintf(text, sizeof(text), kCalibrationFormat, x, y, z, level);
    if (n < 0 || static_cast<size_t>(n) >= sizeof(text)) {
        return -1;
    }
    return replace_file(kCalibrationTempPath, kCalibrationPath, text, static_cast<size_t>(n));
}

int load_fusion_state(void *buffer, size_t length) {
    // The import must never see stale bytes beyond a short file.
    memset(buffer, 0, length);
    if (access(kFusionStatePath, F_OK) != 0) {
        create_empty(kFusionStatePath);
        return -1;
    }
    const int fd = open(kFusionStatePath, O_RDONLY);
    if (fd < 0) {
        return -1;
    }
    char *p = static_cast<char *>(buffer);
    size_t done = 0;
    while (done < length) {
        const ssize_t n = read(fd, p + done, length - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        done += static_cast<size_t>(n);
    }
    close(fd);
    return 0;
}

int save_fusion_state(const void *buffer, size_t length) {
    return replace_file(kFusionStateTempPath, kFusionStatePath, buffer, length);
}

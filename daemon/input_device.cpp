#include "input_device.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <linux/input.h>
#include <string.h>
#include <sys/ioctl.h>
#include <time.h>
#include <unistd.h>

#include "daemon_log.h"
#include "platform_log.h"

int input_fd = -1;

namespace {

constexpr char kInputDir[] = "/dev/input";
constexpr size_t kPathBytes = 4096;  // "/dev/input", a slash and an entry name
constexpr size_t kNameBytes = 80;    // the name query asks for one byte less
constexpr int64_t kNsPerSecond = 1000000000;
constexpr int64_t kNsPerMs = 1000000;

static_assert(EVIOCGNAME(kNameBytes - 1) == 0x804F4506, "name query of 79 bytes");
static_assert(EVIOCGABS(0) == 0x80184540, "absolute-axis query base");
static_assert(sizeof(struct input_absinfo) == 24, "six int32");

// Axis codes in slot order of SensorSample.
constexpr unsigned kAxisCodes[9] = {ABS_X,     ABS_Y,  ABS_Z,  ABS_HAT0X, ABS_HAT0Y,
                                    ABS_BRAKE, ABS_RX, ABS_RY, ABS_RZ};

int16_t *sample_slot(SensorSample *sample, int slot) {
    int16_t *const slots[9] = {&sample->accel_x, &sample->accel_y, &sample->accel_z,
                               &sample->mag_x,   &sample->mag_y,   &sample->mag_z,
                               &sample->gyro_x,  &sample->gyro_y,  &sample->gyro_z};
    return slots[slot];
}

}  // namespace

int find_input_device(const char *name) {
    DIR *dir = opendir(kInputDir);
    if (dir == nullptr) {
        return -1;
    }
    char path[kPathBytes];
    const size_t prefix = strlen(kInputDir) + 1;
    memcpy(path, kInputDir, prefix - 1);
    path[prefix - 1] = '/';

    int found = -1;
    struct dirent *entry;
    while ((entry = readdir(dir)) != nullptr) {
        if (strcmp(entry->d_name, ".") == 0 || strcmp(entry->d_name, "..") == 0) {
            continue;
        }
        const size_t len = strlen(entry->d_name);
        if (prefix + len >= sizeof(path)) {
            continue;
        }
        memcpy(path + prefix, entry->d_name, len + 1);
        const int fd = open(path, O_RDONLY);
        if (fd < 0) {
            continue;
        }
        char device_name[kNameBytes];
        memset(device_name, 0, sizeof(device_name));
        if (ioctl(fd, EVIOCGNAME(kNameBytes - 1), device_name) <= 0) {
            device_name[0] = '\0';
        }
        device_name[kNameBytes - 1] = '\0';
        if (strcmp(device_name, name) == 0) {
            found = fd;
            break;
        }
        close(fd);
    }
    closedir(dir);
    if (found < 0) {
        __android_log_print(ANDROID_LOG_ERROR, DAEMON_LOG_TAG, "couldn't find '%s' input device",
                            name);
    }
    return found;
}

int64_t monotonic_time_ns(void) {
    struct timespec now;
    now.tv_sec = 0;
    now.tv_nsec = 0;
    clock_gettime(CLOCK_MONOTONIC, &now);
    // Unsigned arithmetic so that even an absurd clock value cannot overflow.
    const uint64_t ns = static_cast<uint64_t>(static_cast<int64_t>(now.tv_sec)) *
                            static_cast<uint64_t>(kNsPerSecond) +
                        static_cast<uint64_t>(static_cast<int64_t>(now.tv_nsec));
    return static_cast<int64_t>(ns);
}

int32_t sample_time_ms(int64_t ns) {
    const uint64_t ms = static_cast<uint64_t>(ns / kNsPerMs);
    const uint32_t low = static_cast<uint32_t>(ms);
    return low <= static_cast<uint32_t>(INT32_MAX)
               ? static_cast<int32_t>(low)
               : static_cast<int32_t>(static_cast<int64_t>(low) - (INT64_C(1) << 32));
}

int16_t axis_value_low16(int32_t value) {
    const uint32_t low = static_cast<uint32_t>(value) & 0xFFFFu;
    return static_cast<int16_t>(low <= 0x7FFFu ? static_cast<int32_t>(low)
                                               : static_cast<int32_t>(low) - 0x10000);
}

int poll_sensor_axes(SensorSample *sample) {
    sample->time_ms = sample_time_ms(monotonic_time_ns());
    int gone = 0;
    for (int slot = 0; slot < 9; ++slot) {
        struct input_absinfo info;
        memset(&info, 0, sizeof(info));
        if (ioctl(input_fd, EVIOCGABS(kAxisCodes[slot]), &info) == 0) {
            *sample_slot(sample, slot) = axis_value_low16(info.value);
        } else if (errno == ENODEV) {
            ++gone;
        }
    }
    return gone;
}

int read_sensor_sample(SensorSample *sample) {
    poll_sensor_axes(sample);
    return 0;
}

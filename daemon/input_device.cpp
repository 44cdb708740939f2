#include "input_device.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <linux/input.h>
#include <stddef.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include "daemon_log.h"
#include "platform_log.h"

int input_fd = -1;

namespace {

constexpr size_t kPathBytes = 4096;   // "/dev/input", a slash and an entry name
constexpr size_t kNameBytes = 80;     // the name query asks for one byte less
constexpr size_t kEntryBytes = 4096;  // directory entries read per getdents64 call
constexpr int64_t kNsPerSecond = 1000000000;
constexpr int64_t kNsPerMs = 1000000;
// While the device is gone it is looked for once every this many cycles (about
// a second): a scan costs three calls per node under "/dev/input".
constexpr int kRescanPeriodCycles = 100;

static_assert(EVIOCGNAME(kNameBytes - 1) == 0x804F4506, "name query of 79 bytes");
static_assert(EVIOCGABS(0) == 0x80184540, "absolute-axis query base");
static_assert(sizeof(struct input_absinfo) == 24, "six int32");
// The kernel's record of one directory entry, as getdents64 lays it out.
static_assert(offsetof(struct dirent64, d_reclen) == 16, "entry length after inode and offset");
static_assert(offsetof(struct dirent64, d_name) == 19, "name after length and type");

// Axis codes in slot order of SensorSample.
constexpr unsigned kAxisCodes[9] = {ABS_X,     ABS_Y,  ABS_Z,  ABS_HAT0X, ABS_HAT0Y,
                                    ABS_BRAKE, ABS_RX, ABS_RY, ABS_RZ};

int16_t *sample_slot(SensorSample *sample, int slot) {
    int16_t *const slots[9] = {&sample->accel_x, &sample->accel_y, &sample->accel_z,
                               &sample->mag_x,   &sample->mag_y,   &sample->mag_z,
                               &sample->gyro_x,  &sample->gyro_y,  &sample->gyro_z};
    return slots[slot];
}

int g_cycles_to_rescan = kRescanPeriodCycles;

// The node at path when it answers the name query with name: its descriptor;
// otherwise -1, the node closed again. A failing name query is the empty name.
int open_if_named(const char *path, const char *name) {
    const int fd = open(path, O_RDONLY);
    if (fd < 0) {
        return -1;
    }
    char device_name[kNameBytes];
    memset(device_name, 0, sizeof(device_name));
    if (ioctl(fd, EVIOCGNAME(kNameBytes - 1), device_name) <= 0) {
        device_name[0] = '\0';
    }
    device_name[kNameBytes - 1] = '\0';
    if (strcmp(device_name, name) == 0) {
        return fd;
    }
    close(fd);
    return -1;
}

}  // namespace

int scan_input_devices(const char *name) {
    // getdents64 on a buffer of its own instead of opendir, which allocates:
    // the scan runs again in the cycle while the device is gone. The entries
    // come in the order readdir would give them.
    const int dir = open(kInputDir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) {
        return -1;
    }
    char path[kPathBytes];
    const size_t prefix = strlen(kInputDir) + 1;
    memcpy(path, kInputDir, prefix - 1);
    path[prefix - 1] = '/';

    alignas(struct dirent64) unsigned char entries[kEntryBytes];
    int found = -1;
    while (found < 0) {
        const long filled = syscall(SYS_getdents64, dir, entries, sizeof(entries));
        if (filled <= 0) {
            break;  // the end, or a directory that cannot be read further
        }
        const size_t end = static_cast<size_t>(filled);
        size_t at = 0;
        while (found < 0 && at + offsetof(struct dirent64, d_name) < end) {
            uint16_t length;
            memcpy(&length, entries + at + offsetof(struct dirent64, d_reclen), sizeof(length));
            if (length == 0 || at + length > end) {
                break;
            }
            const char *entry =
                reinterpret_cast<const char *>(entries + at) + offsetof(struct dirent64, d_name);
            const size_t len = strnlen(entry, length - offsetof(struct dirent64, d_name));
            at += length;
            const bool dots = entry[0] == '.' && (len == 1 || (len == 2 && entry[1] == '.'));
            if (dots || prefix + len >= sizeof(path)) {
                continue;
            }
            memcpy(path + prefix, entry, len);
            path[prefix + len] = '\0';
            found = open_if_named(path, name);
        }
    }
    close(dir);
    return found;
}

int find_input_device(const char *name) {
    const int found = scan_input_devices(name);
    if (found < 0) {
        __android_log_print(ANDROID_LOG_ERROR, DAEMON_LOG_TAG, "couldn't find '%s' input device",
                            name);
    }
    return found;
}

int read_device_sample(const char *name, SensorSample *sample) {
    int got = kDeviceSample;
    if (input_fd < 0) {
        if (--g_cycles_to_rescan > 0) {
            return kNoDeviceSample;
        }
        g_cycles_to_rescan = kRescanPeriodCycles;
        input_fd = scan_input_devices(name);
        if (input_fd < 0) {
            return kNoDeviceSample;
        }
        __android_log_print(ANDROID_LOG_INFO, DAEMON_LOG_TAG, "found '%s' input device", name);
        got = kFoundDeviceSample;
    }
    if (poll_sensor_axes(sample) > 0) {
        // The device is gone for good; a new one, if it comes, has a node of its own.
        __android_log_print(ANDROID_LOG_ERROR, DAEMON_LOG_TAG, "lost '%s' input device", name);
        close(input_fd);
        input_fd = -1;
        g_cycles_to_rescan = kRescanPeriodCycles;
        return kNoDeviceSample;
    }
    return got;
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

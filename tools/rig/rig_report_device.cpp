// The report device: opening "/dev/sensor_report" and capturing every
// SENSOR_IOCTL_REPORT record, buffered, into reports.bin.
#include "rig_report_device.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>

#include "rig_paths.h"
#include "rig_protocol.h"
#include "rig_real.h"
#include "rig_session.h"

namespace rig {

namespace {

// Opening the device yields a descriptor on an ordinary file in the rig directory, while ioctl
// copies records into a memory buffer. They reach reports.bin when the buffer fills or
// write_stats() flushes it.
constexpr size_t kBufferRecords = 512;  // flushed to reports.bin when full

bool g_missing;
// Stays open after the first non-empty flush, so O_TRUNC applies once and later batches follow on.
int g_reports_fd = -1;
unsigned char g_buffer[kBufferRecords * RIG_REPORT_BYTES];
size_t g_buffered;
int64_t g_reports;

}  // namespace

void report_device_set_missing() {
    g_missing = true;
}

int report_device_open() {
    if (g_missing) {
        errno = ENOENT;
        return -1;
    }
    const int fd = open_rig_file(RIG_REPORT_DEVICE_FILE, O_RDWR | O_CREAT);
    track_fd(fd, kFdReport);
    return fd;
}

int report_device_ioctl(unsigned long request, void *arg) {
    // Compares the low 32 bits, as a negative int request widens to 0xffffffff80000001 instead of
    // 0x80000001 on 64-bit.
    if (static_cast<unsigned>(request) != RIG_REPORT_REQUEST) {
        errno = ENOTTY;
        return -1;
    }
    // The 513th record triggers the flush, before it is copied.
    if (g_buffered + RIG_REPORT_BYTES > sizeof(g_buffer)) {
        report_device_flush();
    }
    memcpy(g_buffer + g_buffered, arg, RIG_REPORT_BYTES);
    g_buffered += RIG_REPORT_BYTES;
    ++g_reports;
    return 0;
}

int report_device_close(int fd) {
    // Untracked before closing, because a closed number can be reused at once.
    track_fd(fd, kFdNone);
    return real.close(fd);
}

void report_device_flush() {
    if (g_buffered == 0) {
        return;
    }
    if (g_reports_fd < 0) {
        g_reports_fd = open_rig_file(RIG_REPORTS_FILE, O_WRONLY | O_CREAT | O_TRUNC);
    }
    if (g_reports_fd >= 0) {
        write_fully(g_reports_fd, g_buffer, g_buffered);
    }
    g_buffered = 0;
}

int64_t report_device_reports() {
    return g_reports;
}

}  // namespace rig

// File access of the module: single-value writes to cpufreq files and the
// read of CPU 0's governor name. Every file is opened close-on-exec, so none
// leaks into programs that the loading process starts.
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <unistd.h>

#include "power_internal.h"

char governor[kGovernorBytes];

namespace {

// strerror_r comes in two flavours: the XSI one returns a status and fills
// the buffer, the GNU one returns the text (not always in the buffer).
[[maybe_unused]] const char *pick_error_text(int status, const char *buf) {
    return status == 0 ? buf : "Unknown error";
}
[[maybe_unused]] const char *pick_error_text(const char *text, const char *) {
    return text;
}

}  // namespace

const char *error_text(int err, char (&buf)[kErrorTextBytes]) {
    buf[0] = '\0';
    return pick_error_text(strerror_r(err, buf, sizeof buf), buf);
}

void sysfs_write(const char *path, const char *value) {
    char err_buf[kErrorTextBytes];
    const int fd = open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0) {
        __android_log_print(ANDROID_LOG_ERROR, POWER_LOG_TAG, "Error opening %s: %s\n", path,
                            error_text(errno, err_buf));
        return;
    }
    if (write(fd, value, strlen(value)) < 0) {
        __android_log_print(ANDROID_LOG_ERROR, POWER_LOG_TAG, "Error writing to %s: %s\n", path,
                            error_text(errno, err_buf));
    }
    close(fd);
}

int read_scaling_governor(char (&name)[kGovernorBytes]) {
    char err_buf[kErrorTextBytes];
    const int fd = open(SCALING_GOVERNOR_PATH, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        __android_log_print(ANDROID_LOG_ERROR, POWER_LOG_TAG, "Error opening %s: %s\n",
                            SCALING_GOVERNOR_PATH, error_text(errno, err_buf));
        return -1;
    }
    // Read into a local buffer so that a failed read leaves `name` as it was.
    char text[kGovernorBytes];
    const ssize_t n = read(fd, text, sizeof text - 1);
    if (n < 0) {
        __android_log_print(ANDROID_LOG_ERROR, POWER_LOG_TAG, "Error reading %s: %s\n",
                            SCALING_GOVERNOR_PATH, error_text(errno, err_buf));
        close(fd);
        return -1;
    }
    close(fd);
    size_t len = static_cast<size_t>(n);
    while (len > 0 && (text[len - 1] == '\n' || text[len - 1] == '\r')) {
        --len;
    }
    text[len] = '\0';
    memcpy(name, text, len + 1);
    return 0;
}

int get_scaling_governor(void) {
    return read_scaling_governor(governor);
}

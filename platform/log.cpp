#include "log.h"

#include <errno.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

namespace {

constexpr size_t kLogMaxLineBytes = 1024;  // < PIPE_BUF (4096), so one write is atomic
constexpr char kTruncatedMark[] = "...";

// Writes the priority prefix into out; returns its length.
size_t write_prefix(char *out, size_t size, int priority, const char *tag) {
    static const char kLetters[] = "??VDIWEF";  // indexed by priority 0..7
    int n;
    if (priority >= 2 && priority <= 7) {
        n = snprintf(out, size, "%c/%s: ", kLetters[priority], tag != nullptr ? tag : "");
    } else {
        n = snprintf(out, size, "%d/%s: ", priority, tag != nullptr ? tag : "");
    }
    if (n < 0) {
        return 0;
    }
    return static_cast<size_t>(n) < size ? static_cast<size_t>(n) : size - 1;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) int __android_log_print(int priority,
                                                                          const char *tag,
                                                                          const char *format, ...) {
    char line[kLogMaxLineBytes];
    // Room for the message: everything but the terminating "\n" and NUL.
    const size_t body_room = sizeof(line) - 2;
    size_t len = write_prefix(line, body_room + 1, priority, tag);

    va_list args;
    va_start(args, format);
    const int n = format != nullptr ? vsnprintf(line + len, body_room + 1 - len, format, args) : 0;
    va_end(args);

    if (n > 0) {
        const size_t wanted = len + static_cast<size_t>(n);
        if (wanted > body_room) {
            len = body_room;
            memcpy(line + len - (sizeof(kTruncatedMark) - 1), kTruncatedMark,
                   sizeof(kTruncatedMark) - 1);
        } else {
            len = wanted;
        }
    }
    while (len > 0 && line[len - 1] == '\n') {
        --len;
    }
    line[len++] = '\n';

    ssize_t written;
    do {
        written = write(STDERR_FILENO, line, len);
    } while (written < 0 && errno == EINTR);
    return static_cast<int>(written);
}

// The platform log: __android_log_print and __android_log_write, each call
// recorded as one line of RIG_DIR/logcalls and then handed to the platform's
// log library.
#include "rig_log_calls.h"

#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>

#include "rig_allocations.h"
#include "rig_protocol.h"
#include "rig_real.h"
#include "rig_session.h"
#include "rig_text.h"

namespace rig {

namespace {

constexpr size_t kLineBytes = 4096 + 512;
constexpr size_t kLogMessageBytes = 1024;  // longer log messages are recorded cut

int g_fd = -1;

// "PRIORITY TAG: MESSAGE", with backslash, newline, carriage return and tab in
// the tag and message written as \\, \n, \r and \t, so that each call stays
// one line.
size_t append_escaped(char *out, size_t size, size_t at, const char *text) {
    for (const char *p = text != nullptr ? text : ""; *p != '\0'; ++p) {
        const char *escape = *p == '\\'   ? "\\\\"
                             : *p == '\n' ? "\\n"
                             : *p == '\r' ? "\\r"
                             : *p == '\t' ? "\\t"
                                          : nullptr;
        if (escape != nullptr) {
            at = append(out, size, at, escape);
        } else if (at + 1 < size) {
            out[at++] = *p;
            out[at] = '\0';
        }
    }
    return at;
}

}  // namespace

void log_calls_open() {
    g_fd = open_rig_file(RIG_LOG_CALLS_FILE, O_WRONLY | O_CREAT | O_TRUNC | O_APPEND);
}

// Records one call, then hands it to the platform's log library. What the
// library does with it (and whatever it allocates) is not the program's own.
int log_call(int priority, const char *tag, const char *message) {
    rig_init();
    if (g_fd >= 0) {
        char line[kLineBytes];
        size_t at = append_int(line, sizeof(line), 0, priority);
        at = append(line, sizeof(line), at, " ");
        at = append_escaped(line, sizeof(line), at, tag);
        at = append(line, sizeof(line), at, ": ");
        at = append_escaped(line, sizeof(line), at, message);
        at = append(line, sizeof(line), at, "\n");
        write_fully(g_fd, line, at);
    }
    if (real.android_log_write == nullptr) {
        return 0;
    }
    allocations_pause();
    const int result = real.android_log_write(priority, tag, message);
    allocations_resume();
    return result;
}

}  // namespace rig

extern "C" {

RIG_INTERPOSED int __android_log_print(int priority, const char *tag, const char *format, ...) {
    char message[rig::kLogMessageBytes];
    va_list args;
    va_start(args, format);
    vsnprintf(message, sizeof message, format, args);
    va_end(args);
    return rig::log_call(priority, tag, message);
}

RIG_INTERPOSED int __android_log_write(int priority, const char *tag, const char *text) {
    return rig::log_call(priority, tag, text);
}

}  // extern "C"

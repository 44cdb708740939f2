// Refusing what the rig cannot use: the one line on standard error and the
// exit status RIG_EXIT_REFUSED.
#include "rig_refusal.h"

#include <unistd.h>

#include "rig_protocol.h"
#include "rig_real.h"
#include "rig_session.h"
#include "rig_text.h"

namespace rig {

namespace {

constexpr size_t kMessageBytes = 4096 + 512;  // the rig directory and the rest
constexpr size_t kWhatBytes = 256;

}  // namespace

// Written with the real write: nothing of the rig's own interposition stands
// between the message and the file.
void refuse(const Place *at, const char *what, const char *token) {
    char text[kMessageBytes];
    size_t n = append(text, sizeof(text), 0, "rig: ");
    if (at != nullptr) {
        n = append(text, sizeof(text), n, rig_dir());
        if (at->file != nullptr) {
            n = append(text, sizeof(text), n, "/");
            n = append(text, sizeof(text), n, at->file);
        }
        if (at->line > 0) {
            n = append(text, sizeof(text), n, ":");
            n = append_int(text, sizeof(text), n, at->line);
        }
        n = append(text, sizeof(text), n, ": ");
    }
    n = append(text, sizeof(text), n, what);
    if (token != nullptr) {
        n = append(text, sizeof(text), n, " '");
        n = append(text, sizeof(text), n, token);
        n = append(text, sizeof(text), n, "'");
    }
    n = append(text, sizeof(text), n, "\n");
    if (real.write != nullptr) {
        write_fully(STDERR_FILENO, text, n);
    }
    _exit(RIG_EXIT_REFUSED);
}

void refuse_beyond(const Place *at, const char *what, int64_t limit, const char *token) {
    char text[kWhatBytes];
    size_t n = append(text, sizeof(text), 0, what);
    n = append(text, sizeof(text), n, " ");
    append_int(text, sizeof(text), n, limit);
    refuse(at, text, token);
}

}  // namespace rig

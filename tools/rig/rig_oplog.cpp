// The operation log: one line per logged operation, appended as it happens.
#include "rig_oplog.h"

#include <fcntl.h>

#include "rig_protocol.h"
#include "rig_real.h"
#include "rig_session.h"
#include "rig_text.h"

namespace rig {

namespace {

constexpr size_t kLineBytes = 512;

// Stays -1 until oplog_open succeeds; operations before that, or after a failed open, are dropped.
int g_fd = -1;

}  // namespace

void oplog_open() {
    g_fd = open_rig_file(RIG_OPLOG_FILE, O_WRONLY | O_CREAT | O_TRUNC | O_APPEND);
}

// For example, verb "open-node", name "event0", no detail and result 5 give the line "open-node
// event0 = 5".
void oplog(const char *verb, const char *name, const char *detail, int64_t result) {
    if (g_fd < 0) {
        return;
    }
    char line[kLineBytes];
    size_t at = append(line, sizeof(line), 0, verb);
    at = append(line, sizeof(line), at, " ");
    at = append(line, sizeof(line), at, name);
    if (detail != nullptr) {
        at = append(line, sizeof(line), at, " ");
        at = append(line, sizeof(line), at, detail);
    }
    at = append(line, sizeof(line), at, " = ");
    at = append_int(line, sizeof(line), at, result);
    at = append(line, sizeof(line), at, "\n");
    // The line is handed over whole, so it is not pieced together in the file from separate
    // writes.
    write_fully(g_fd, line, at);
}

}  // namespace rig

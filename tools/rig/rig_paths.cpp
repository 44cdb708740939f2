// The process's paths and descriptors as the rig sees them.
#include "rig_paths.h"

#include <string.h>

#include "data_paths.h"
#include "input_device.h"
#include "rig_refusal.h"
#include "rig_session.h"
#include "rig_text.h"
#include "sensor_report.h"

namespace rig {

namespace {

constexpr size_t kFdNumberBytes = 24;

// Static storage starts as zero, which is kFdNone, so a descriptor stands for nothing until
// track_fd says otherwise.
FdKind g_fd_kind[kMaxFds];

// Matches whole path components: "/dev/input" and "/dev/input/event0" have the prefix
// "/dev/input", "/dev/inputs" does not.
bool has_prefix(const char *path, const char *prefix) {
    const size_t n = strlen(prefix);
    return strncmp(path, prefix, n) == 0 && (path[n] == '\0' || path[n] == '/');
}

}  // namespace

// The result is either path itself, with out left unwritten, or out, so both must outlive its use.
const char *map_path(const char *path, char *out, PathKind *kind) {
    *kind = kPathOther;
    if (!rig_active() || path == nullptr) {
        return path;
    }
    if (strcmp(path, kReportDevicePath) == 0) {
        *kind = kPathReport;
    } else if (has_prefix(path, kInputDir)) {
        const char *rest = path + strlen(kInputDir);
        *kind = rest[0] == '\0' || strcmp(rest, "/") == 0 ? kPathInputDir : kPathNode;
    } else if (has_prefix(path, kDataDir) || strcmp(path, kDataParentDir) == 0) {
        *kind = kPathData;
    } else {
        return path;
    }
    // The path's own leading slash separates the two parts: "/tmp/rig" and "/dev/input/event0"
    // give "/tmp/rig/dev/input/event0".
    size_t at = append(out, kPathMax, 0, rig_dir());
    append(out, kPathMax, at, path);
    return out;
}

void track_fd(int fd, FdKind kind) {
    // A release is exempt, so descriptor 1024 can be closed but not followed.
    if (fd >= kMaxFds && kind != kFdNone) {
        char number[kFdNumberBytes];
        append_int(number, sizeof(number), 0, fd);
        refuse_beyond(nullptr, "descriptor beyond the rig's table of descriptors:", kMaxFds,
                      number);
    }
    if (fd >= 0 && fd < kMaxFds) {
        g_fd_kind[fd] = kind;
    }
}

FdKind fd_kind(int fd) {
    return fd >= 0 && fd < kMaxFds ? g_fd_kind[fd] : kFdNone;
}

}  // namespace rig

// The process's paths and descriptors as the rig sees them: which paths it
// redirects into the rig directory, and what each open descriptor stands for.
#ifndef KESTREL_TOOLS_RIG_RIG_PATHS_H
#define KESTREL_TOOLS_RIG_RIG_PATHS_H

#include <stddef.h>

namespace rig {

constexpr size_t kPathMax = 4096;
constexpr int kMaxFds = 1024;

// What a path under the redirected prefixes is.
// kPathInputDir is "/dev/input" itself.
enum PathKind { kPathOther = 0, kPathInputDir, kPathNode, kPathReport, kPathData };

// What a descriptor stands for.
enum FdKind : unsigned char { kFdNone = 0, kFdNode, kFdReport, kFdData };

// Maps a path under a redirected prefix (the prefixes themselves included) into
// the rig directory, in out (kPathMax bytes); other paths come back unchanged.
const char *map_path(const char *path, char *out, PathKind *kind);

// Records what fd stands for (kFdNone: released). A descriptor beyond the
// table that the rig must follow is refused.
void track_fd(int fd, FdKind kind);
FdKind fd_kind(int fd);

}  // namespace rig

#endif  // KESTREL_TOOLS_RIG_RIG_PATHS_H

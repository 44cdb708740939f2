// The open calls (open, openat and their 64-bit and fortified variants, creat,
// fopen, opendir): a redirected path goes to the input node, the report device
// or the data file it names (an open of "/dev/input" itself begins a scan of
// the nodes); any other path opens as it is.
#include <dirent.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>

#include "rig_data_files.h"
#include "rig_nodes.h"
#include "rig_paths.h"
#include "rig_real.h"
#include "rig_report_device.h"
#include "rig_session.h"

namespace rig {

namespace {

// The common path of every open variant. open_real performs the real call on a path.
template <typename OpenReal>
int rig_open(const char *path, int flags, OpenReal open_real) {
    // The session must be up before map_path, which asks whether the rig is active, and before
    // open_real, whose lambda reads the real function only when it is called.
    rig_init();
    // target may point into this buffer, so it has to stay alive until the chosen branch has made
    // its call.
    char mapped[kPathMax];
    PathKind kind;
    const char *target = map_path(path, mapped, &kind);
    switch (kind) {
        case kPathReport:
            // Neither the caller's flags nor open_real is used here: the report device supplies
            // its own descriptor.
            return report_device_open();
        case kPathNode:
            // open_real may go uncalled: a role whose open is to fail gives EACCES without
            // touching the file.
            return node_open(path, target, open_real);
        case kPathData:
            return data_open(path, target, flags, open_real);
        case kPathInputDir:
            // Puts the role counter back to the first. After a scan that opened three nodes (roles
            // 0, 1, 2), the next node would otherwise take role 3 instead of 0.
            nodes_new_scan();
            break;
        case kPathOther:
            break;
    }
    // For the input directory target is its place in the rig directory; for an unredirected path
    // it is the caller's own pointer.
    return open_real(target);
}

// Reads the optional mode when the flags call for one, and gives 0 otherwise, since fetching an
// argument that was not passed is undefined. It is fetched as int because a mode_t narrower than
// int is promoted on its way through the ellipsis.
mode_t mode_argument(int flags, va_list args) {
    return (flags & (O_CREAT | O_TMPFILE)) != 0 ? static_cast<mode_t>(va_arg(args, int)) : 0;
}

// The caller must have run rig_init already. Data files go through data_fopen, with the mode
// string in place of open flags; every other kind opens at its mapped place, so a node opened as a
// stream takes no role.
FILE *rig_fopen(const char *path, const char *mode,
                FILE *(*real_fopen)(const char *, const char *)) {
    char mapped[kPathMax];
    PathKind kind;
    const char *target = map_path(path, mapped, &kind);
    if (kind == kPathData) {
        return data_fopen(path, target, mode, real_fopen);
    }
    return real_fopen(target, mode);
}

}  // namespace

}  // namespace rig

using rig::real;
using rig::rig_open;

extern "C" {

RIG_INTERPOSED int open(const char *path, int flags, ...) {
    va_list args;
    va_start(args, flags);
    const mode_t mode = rig::mode_argument(flags, args);
    va_end(args);
    // The mode is passed on even when it is 0 for want of an argument; the real call ignores it
    // unless it creates a file.
    return rig_open(path, flags, [&](const char *p) { return real.open(p, flags, mode); });
}

RIG_INTERPOSED int open64(const char *path, int flags, ...) {
    va_list args;
    va_start(args, flags);
    const mode_t mode = rig::mode_argument(flags, args);
    va_end(args);
    return rig_open(path, flags, [&](const char *p) { return real.open64(p, flags, mode); });
}

// The mapping looks at the text of path alone. A relative path matches no redirected prefix, so it
// reaches the real call unchanged together with dirfd.
RIG_INTERPOSED int openat(int dirfd, const char *path, int flags, ...) {
    va_list args;
    va_start(args, flags);
    const mode_t mode = rig::mode_argument(flags, args);
    va_end(args);
    return rig_open(path, flags, [&](const char *p) { return real.openat(dirfd, p, flags, mode); });
}

RIG_INTERPOSED int openat64(int dirfd, const char *path, int flags, ...) {
    va_list args;
    va_start(args, flags);
    const mode_t mode = rig::mode_argument(flags, args);
    va_end(args);
    return rig_open(path, flags,
                    [&](const char *p) { return real.openat64(dirfd, p, flags, mode); });
}

// The fortified entry has no mode to forward. Calling its own real counterpart, not plain open,
// keeps the C library's check of the flags.
RIG_INTERPOSED int __open_2(const char *path, int flags) {
    return rig_open(path, flags, [&](const char *p) { return real.open_2(p, flags); });
}

RIG_INTERPOSED int __open64_2(const char *path, int flags) {
    return rig_open(path, flags, [&](const char *p) { return real.open64_2(p, flags); });
}

RIG_INTERPOSED int __openat_2(int dirfd, const char *path, int flags) {
    return rig_open(path, flags, [&](const char *p) { return real.openat_2(dirfd, p, flags); });
}

RIG_INTERPOSED int __openat64_2(int dirfd, const char *path, int flags) {
    return rig_open(path, flags, [&](const char *p) { return real.openat64_2(dirfd, p, flags); });
}

RIG_INTERPOSED int creat(const char *path, mode_t mode) {
    // creat takes no flags, so the equivalent ones are spelled out for the data-file branch, which
    // receives flags to judge the open by; the real call is still creat.
    return rig_open(path, O_WRONLY | O_CREAT | O_TRUNC,
                    [&](const char *p) { return real.creat(p, mode); });
}

RIG_INTERPOSED int creat64(const char *path, mode_t mode) {
    return rig_open(path, O_WRONLY | O_CREAT | O_TRUNC,
                    [&](const char *p) { return real.creat64(p, mode); });
}

RIG_INTERPOSED FILE *fopen(const char *path, const char *mode) {
    // Needed here because real.fopen is read as an argument, before the body of rig_fopen runs.
    rig::rig_init();
    return rig::rig_fopen(path, mode, real.fopen);
}

RIG_INTERPOSED FILE *fopen64(const char *path, const char *mode) {
    rig::rig_init();
    return rig::rig_fopen(path, mode, real.fopen64);
}

RIG_INTERPOSED DIR *opendir(const char *path) {
    rig::rig_init();
    char mapped[rig::kPathMax];
    rig::PathKind kind;
    const char *target = rig::map_path(path, mapped, &kind);
    // Listing the directory begins a scan just as opening it by descriptor does, so both ways hand
    // out the same roles.
    if (kind == rig::kPathInputDir) {
        rig::nodes_new_scan();
    }
    return real.opendir(target);
}

}  // extern "C"

// The path calls (access, mkdir, stat, rename, unlink): redirected paths act on
// the rig directory, and those of data files are data-file operations.
#include <sys/stat.h>
#include <unistd.h>

#include "rig_data_files.h"
#include "rig_paths.h"
#include "rig_real.h"
#include "rig_session.h"

using rig::real;

extern "C" {

RIG_INTERPOSED int access(const char *path, int mode) {
    rig::rig_init();
    char mapped[rig::kPathMax];
    rig::PathKind kind;
    const char *target = rig::map_path(path, mapped, &kind);
    if (kind == rig::kPathData) {
        // The empty operation set says that access belongs to no fault operation. The real call is
        // wrapped in a lambda so that data_call decides when to make it; its wider result is 0 or
        // -1 here and fits an int.
        return static_cast<int>(rig::data_call(0, "access", rig::basename_of(path), nullptr,
                                               [&] { return real.access(target, mode); }));
    }
    return real.access(target, mode);
}

// The parent of the data directory is also mapped as a data path, so creating it takes the same
// branch as creating the directory below it.
RIG_INTERPOSED int mkdir(const char *path, mode_t mode) {
    rig::rig_init();
    char mapped[rig::kPathMax];
    rig::PathKind kind;
    const char *target = rig::map_path(path, mapped, &kind);
    if (kind == rig::kPathData) {
        // The operation bit ties the call to the "mkdir" fault rules.
        return static_cast<int>(rig::data_call(rig::op_bit(rig::kOpMkdir), "mkdir",
                                               rig::basename_of(path), nullptr,
                                               [&] { return real.mkdir(target, mode); }));
    }
    return real.mkdir(target, mode);
}

RIG_INTERPOSED int stat(const char *path, struct stat *st) {
    rig::rig_init();
    char mapped[rig::kPathMax];
    rig::PathKind kind;
    // The kind is not looked at: a stat of a data file is redirected but does not pass through
    // data_call, so it is no data-file operation.
    return real.stat(rig::map_path(path, mapped, &kind), st);
}

RIG_INTERPOSED int stat64(const char *path, struct stat64 *st) {
    rig::rig_init();
    char mapped[rig::kPathMax];
    rig::PathKind kind;
    return real.stat64(rig::map_path(path, mapped, &kind), st);
}

RIG_INTERPOSED int rename(const char *from, const char *to) {
    rig::rig_init();
    // Both mapped paths are in use at the same time in the real call, so each needs a buffer of
    // its own.
    char mapped_from[rig::kPathMax];
    char mapped_to[rig::kPathMax];
    rig::PathKind from_kind;
    rig::PathKind to_kind;
    const char *a = rig::map_path(from, mapped_from, &from_kind);
    const char *b = rig::map_path(to, mapped_to, &to_kind);
    // One data path on either side is enough, and the pair still makes a single operation. The old
    // name is logged as the name and the new one as the detail: moving "a.tmp" to "a" gives
    // "rename a.tmp a = 0".
    if (from_kind == rig::kPathData || to_kind == rig::kPathData) {
        return static_cast<int>(rig::data_call(rig::op_bit(rig::kOpRename), "rename",
                                               rig::basename_of(from), rig::basename_of(to),
                                               [&] { return real.rename(a, b); }));
    }
    return real.rename(a, b);
}

RIG_INTERPOSED int unlink(const char *path) {
    rig::rig_init();
    char mapped[rig::kPathMax];
    rig::PathKind kind;
    const char *target = rig::map_path(path, mapped, &kind);
    if (kind == rig::kPathData) {
        // Like access, unlink carries no fault operation bit.
        return static_cast<int>(rig::data_call(0, "unlink", rig::basename_of(path), nullptr,
                                               [&] { return real.unlink(target); }));
    }
    return real.unlink(target);
}

}  // extern "C"

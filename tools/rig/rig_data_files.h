// The data-file calls and their fault table: every operation on a path under
// "/data/sensor" (and "/data" itself) is counted, failed as a "fail" rule of
// rig.conf says, logged, and may be the one kill_at stops the process at;
// writes fill the space data_space gives as a disk would.
#ifndef KESTREL_TOOLS_RIG_RIG_DATA_FILES_H
#define KESTREL_TOOLS_RIG_RIG_DATA_FILES_H

#include <errno.h>
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <sys/types.h>

#include "rig_oplog.h"
#include "rig_text.h"

namespace rig {

// The operations a "fail" rule can name. An open belongs to kOpOpen and, when it
// writes or creates, to kOpOpenWrite as well.
enum FaultOp {
    kOpOpen = 0,
    kOpOpenWrite,
    kOpWrite,
    kOpFsync,
    kOpRename,
    kOpClose,
    kOpMkdir,
    kOpRead,
    kOpCount
};

using FaultOpSet = unsigned;  // one bit per FaultOp

constexpr FaultOpSet op_bit(FaultOp op) {
    return 1u << op;
}

struct FaultRule {
    FaultOp op;
    int64_t nth;  // 1-based count of that operation on data paths; 0 = every call
    int error;
};

enum class FaultAdded { kAdded, kNeverApplies, kTableFull };

// The operation rig.conf calls name.
bool fault_op_named(const char *name, FaultOp *op);
// A rule an earlier one makes useless (same operation, and the same call or
// the earlier one taking every call) is not added.
FaultAdded fault_add(const FaultRule &rule);
// rig.conf's data_space: the bytes writes on data paths may still add.
void data_set_space(int64_t bytes);
// rig.conf's kill_at.
void data_set_kill_at(int64_t operation);
// Data-file operations so far.
int64_t data_ops();

// Counts one operation on a data path; stops the process at kill_at's.
void data_op();
// Counts the call for every fault operation in ops; the errno of the first rule
// that takes it, or 0.
int injected_fault(FaultOpSet ops);
// The call is made all the same and then reported as failed.
bool fails_after_call(FaultOpSet ops);

// One operation on a data path, as every interposer of one performs it: it
// counts for kill_at, counts for each fault operation in ops and fails as the
// first matching rule says (the call is then not made, unless the operation
// fails after the call), and is logged as "VERB NAME [DETAIL] = RESULT" with the
// call's result, or -errno when it failed. call() makes the call and returns its
// result, negative with errno set on failure.
template <typename Call>
int64_t data_call(FaultOpSet ops, const char *verb, const char *name, const char *detail,
                  Call call) {
    data_op();
    const int error = injected_fault(ops);
    int64_t result = -1;
    if (error == 0 || fails_after_call(ops)) {
        result = call();
    }
    if (error != 0) {
        result = -1;
        errno = error;
    }
    const int saved = errno;
    oplog(verb, name, detail, result >= 0 ? result : -saved);
    errno = saved;
    return result;
}

// Names a descriptor of a data file after the last component of its path.
void data_track(int fd, const char *path);

// An open of the data path at path (target: its place in the rig directory);
// open_real(target) performs the real call.
template <typename OpenReal>
int data_open(const char *path, const char *target, int flags, OpenReal open_real) {
    const bool writes = (flags & O_ACCMODE) != O_RDONLY || (flags & (O_CREAT | O_TRUNC)) != 0;
    const FaultOpSet ops = op_bit(kOpOpen) | (writes ? op_bit(kOpOpenWrite) : 0u);
    const int fd = static_cast<int>(
        data_call(ops, "open", basename_of(path), nullptr, [&] { return open_real(target); }));
    if (fd >= 0) {
        data_track(fd, path);
    }
    return fd;
}

FILE *data_fopen(const char *path, const char *target, const char *mode,
                 FILE *(*real_fopen)(const char *, const char *));
int data_close(int fd);
ssize_t data_read(int fd, void *data, size_t length);
ssize_t data_write(int fd, const void *data, size_t length);
int data_fsync(int fd);

}  // namespace rig

#endif  // KESTREL_TOOLS_RIG_RIG_DATA_FILES_H

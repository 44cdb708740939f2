// The data-file calls and their fault table: the rules, the per-operation call
// counts, kill_at, the space writes may fill, and the descriptor calls on data
// files.
#include "rig_data_files.h"

#include <signal.h>
#include <unistd.h>

#include "rig_allocations.h"
#include "rig_paths.h"
#include "rig_protocol.h"
#include "rig_real.h"
#include "rig_session.h"

namespace rig {

namespace {

constexpr int kMaxFaults = RIG_MAX_FAULTS;
constexpr size_t kLoggedWriteMaxBytes = 96;  // write contents shown in the op log
constexpr size_t kFdNameBytes = 64;          // data-file names in the op log are cut to 63 bytes

struct FaultOpEntry {
    const char *name;  // in rig.conf
    // The call is made all the same and then reported as failed (close releases
    // the descriptor whatever it reports); otherwise a failed call is not made.
    bool fails_after_call;
};

// In FaultOp order.
constexpr FaultOpEntry kFaultOps[kOpCount] = {
    {"open", false},   {"openw", false}, {"write", false}, {"fsync", false},
    {"rename", false}, {"close", true},  {"mkdir", false}, {"read", false},
};

FaultRule g_faults[kMaxFaults];
int g_fault_count;
int64_t g_op_calls[kOpCount];  // calls per operation on data paths
int64_t g_kill_at;             // data operation number that gets SIGKILL; 0 = never
int64_t g_data_ops;
int64_t g_data_space = -1;  // bytes that writes on data paths may still add; -1 = no bound
char g_fd_name[kMaxFds][kFdNameBytes];  // last path component of a data file

}  // namespace

bool fault_op_named(const char *name, FaultOp *op) {
    for (int i = 0; i < kOpCount; ++i) {
        if (strcmp(name, kFaultOps[i].name) == 0) {
            *op = static_cast<FaultOp>(i);
            return true;
        }
    }
    return false;
}

// The first rule that takes a call decides; a later one for the same calls would never apply.
FaultAdded fault_add(const FaultRule &rule) {
    for (int i = 0; i < g_fault_count; ++i) {
        const FaultRule &earlier = g_faults[i];
        if (earlier.op == rule.op && (earlier.nth == 0 || earlier.nth == rule.nth)) {
            return FaultAdded::kNeverApplies;
        }
    }
    if (g_fault_count == kMaxFaults) {
        return FaultAdded::kTableFull;
    }
    g_faults[g_fault_count++] = rule;
    return FaultAdded::kAdded;
}

void data_set_space(int64_t bytes) {
    g_data_space = bytes;
}

void data_set_kill_at(int64_t operation) {
    g_kill_at = operation;
}

int64_t data_ops() {
    return g_data_ops;
}

void data_op() {
    ++g_data_ops;
    if (g_kill_at > 0 && g_data_ops == g_kill_at) {
        // The driver has every report sent before the crash.
        write_stats();
        kill(getpid(), SIGKILL);
    }
}

int injected_fault(FaultOpSet ops) {
    int error = 0;
    for (int op = 0; op < kOpCount; ++op) {
        if ((ops & op_bit(static_cast<FaultOp>(op))) == 0) {
            continue;
        }
        const int64_t call = ++g_op_calls[op];
        for (int i = 0; i < g_fault_count && error == 0; ++i) {
            const FaultRule *rule = &g_faults[i];
            if (rule->op == op && (rule->nth == 0 || rule->nth == call)) {
                error = rule->error;
            }
        }
    }
    return error;
}

bool fails_after_call(FaultOpSet ops) {
    for (int op = 0; op < kOpCount; ++op) {
        if ((ops & op_bit(static_cast<FaultOp>(op))) != 0 && kFaultOps[op].fails_after_call) {
            return true;
        }
    }
    return false;
}

void data_track(int fd, const char *path) {
    track_fd(fd, kFdData);
    if (fd < kMaxFds) {
        append(g_fd_name[fd], sizeof(g_fd_name[fd]), 0, basename_of(path));
    }
}

FILE *data_fopen(const char *path, const char *target, const char *mode,
                 FILE *(*real_fopen)(const char *, const char *)) {
    const FaultOpSet ops =
        op_bit(kOpOpen) | (strpbrk(mode, "wa+") != nullptr ? op_bit(kOpOpenWrite) : 0u);
    FILE *file = nullptr;
    data_call(ops, "fopen", basename_of(path), mode, [&] {
        file = real_fopen(target, mode);
        return file != nullptr ? 0 : -1;
    });
    return file;
}

int data_close(int fd) {
    char name[kFdNameBytes];
    append(name, sizeof(name), 0, g_fd_name[fd]);
    track_fd(fd, kFdNone);
    return static_cast<int>(
        data_call(op_bit(kOpClose), "close", name, nullptr, [&] { return real.close(fd); }));
}

ssize_t data_read(int fd, void *data, size_t length) {
    return static_cast<ssize_t>(data_call(op_bit(kOpRead), "read", g_fd_name[fd], nullptr,
                                          [&] { return real.read(fd, data, length); }));
}

ssize_t data_write(int fd, const void *data, size_t length) {
    allocations_note_data_write();
    // Small text writes are logged with their content, newlines shown as blanks.
    char shown[kLoggedWriteMaxBytes + 1];
    size_t n = 0;
    const char *text = static_cast<const char *>(data);
    bool printable = length <= kLoggedWriteMaxBytes;
    for (size_t i = 0; printable && i < length; ++i) {
        const char c = text[i];
        printable = c == '\n' || (c >= ' ' && c <= '~');
        shown[n++] = c == '\n' ? ' ' : c;
    }
    shown[printable ? n : 0] = '\0';
    return static_cast<ssize_t>(data_call(op_bit(kOpWrite), "write", g_fd_name[fd], shown, [&] {
        // As on a full disk: what still fits is written, then nothing.
        size_t fits = length;
        if (g_data_space >= 0 && static_cast<uint64_t>(g_data_space) < fits) {
            fits = static_cast<size_t>(g_data_space);
        }
        if (fits == 0 && length > 0) {
            errno = ENOSPC;
            return static_cast<ssize_t>(-1);
        }
        const ssize_t written = real.write(fd, data, fits);
        if (written > 0 && g_data_space >= 0) {
            g_data_space -= written;
        }
        return written;
    }));
}

int data_fsync(int fd) {
    return static_cast<int>(data_call(op_bit(kOpFsync), "fsync", g_fd_name[fd], nullptr,
                                      [&] { return real.fsync(fd); }));
}

}  // namespace rig

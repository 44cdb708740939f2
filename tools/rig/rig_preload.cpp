// The device rig: an LD_PRELOAD library that lets the real fusiond binary run on
// a host. It redirects "/dev/input", "/dev/sensor_report" and "/data/sensor"
// into the rig directory named by RIG_DIR, answers the evdev queries from a
// scripted stream (one line per cycle), captures every report record, keeps a
// virtual monotonic clock that advances by what the process sleeps (or follows
// the stream's time stamps), injects file-operation failures, and counts heap
// allocations. Layout of the rig directory and the formats it reads:
// rig_protocol.h.
//
// The rig refuses what it cannot use: a directive, operation, errno name or
// number it does not understand, an ill-formed stream line, or more than its
// tables hold stops the process before the program runs (see refuse()).
//
// Everything here runs inside the process under test: no heap, no stdio; the
// real functions are reached through dlsym(RTLD_NEXT).

// Our interposers must define the plain symbols, not redirected or fortified ones.
#undef _FILE_OFFSET_BITS
#undef _TIME_BITS
#undef _FORTIFY_SOURCE

#include <dirent.h>
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "rig_protocol.h"

namespace {

constexpr int kMaxFds = 1024;
constexpr int kMaxNodes = RIG_MAX_NODES;    // roles in the "nodes" directive
constexpr int kMaxFaults = RIG_MAX_FAULTS;  // "fail" rules
constexpr int kAxes = 9;
constexpr size_t kPathMax = 4096;
constexpr size_t kDirMaxBytes = kPathMax - 64;  // room for the rig's own names below RIG_DIR
constexpr size_t kConfBytes = 65536;            // larger rig.conf files are refused
constexpr size_t kTokenBytes = 64;              // longest word of rig.conf or the stream, + NUL
constexpr size_t kMessageBytes = kPathMax + 512;
constexpr size_t kLogMessageBytes = 1024;      // longer log messages are recorded cut
constexpr size_t kReportBufferRecords = 512;   // flushed to reports.bin when full
constexpr size_t kBootArenaBytes = 64 * 1024;  // allocations made while dlsym resolves
constexpr int64_t kNsPerUs = 1000;
constexpr int64_t kNsPerMs = 1000000;
constexpr int64_t kNsPerSecond = 1000000000;
constexpr int64_t kMsStampModulus = INT64_C(1) << 32;  // stamps are 32-bit milliseconds
constexpr size_t kLoggedWriteMaxBytes = 96;            // write contents shown in the op log
constexpr size_t kFdNameBytes = 64;  // data-file names in the op log are cut to 63 bytes

// Evdev requests: direction read, type 'E'; the size field carries the length.
constexpr unsigned kIocNrMask = 0xFF;
constexpr unsigned kIocTypeShift = 8;
constexpr unsigned kIocSizeShift = 16;
constexpr unsigned kIocSizeMask = 0x3FFF;
constexpr unsigned kIocDirShift = 30;
constexpr unsigned kIocRead = 2;
constexpr unsigned kEvdevType = 'E';
constexpr unsigned kEvdevNameNr = 0x06;
constexpr unsigned kEvdevAbsNr = 0x40;
constexpr unsigned kAbsInfoBytes = 24;

// Axis codes in the order of a stream line's nine columns.
constexpr unsigned kAxisCodes[kAxes] = {0x00, 0x01, 0x02, 0x10, 0x11, 0x0a, 0x03, 0x04, 0x05};

enum FdKind : uint8_t { kFdNone = 0, kFdNode, kFdReport, kFdData };

// What a path under the redirected prefixes is.
enum PathKind { kPathOther = 0, kPathNode, kPathReport, kPathData };

enum NodeBehaviour { kNodeNamed = 0, kNodeNameFails, kNodeOpenFails };

struct NodeRole {
    NodeBehaviour behaviour;
    char name[RIG_NODE_NAME_BYTES];
};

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

using FaultOpSet = unsigned;  // one bit per FaultOp

constexpr FaultOpSet op_bit(FaultOp op) {
    return 1u << op;
}

struct ErrnoEntry {
    const char *name;
    int value;
};

// The errno names a "fail" rule may give.
constexpr ErrnoEntry kErrnoNames[] = {
    {"EACCES", EACCES}, {"EPERM", EPERM},     {"ENOENT", ENOENT}, {"EIO", EIO},
    {"ENOSPC", ENOSPC}, {"EDQUOT", EDQUOT},   {"EROFS", EROFS},   {"EEXIST", EEXIST},
    {"EISDIR", EISDIR}, {"ENOTDIR", ENOTDIR}, {"ELOOP", ELOOP},   {"EMFILE", EMFILE},
    {"EINTR", EINTR},   {"EBADF", EBADF},     {"EINVAL", EINVAL},
};

struct FaultRule {
    FaultOp op;
    int64_t nth;  // 1-based count of that operation on data paths; 0 = every call
    int error;
};

// One cycle of the stream, parsed and checked before the program starts.
struct StreamLine {
    int64_t clock_ns;  // with time stamps: CLOCK_MONOTONIC during this cycle
    int32_t values[kAxes];
    uint16_t failing_axes;  // bit per column whose query fails ("x")
};

struct RealFunctions {
    int (*open)(const char *, int, ...);
    int (*open64)(const char *, int, ...);
    int (*openat)(int, const char *, int, ...);
    int (*openat64)(int, const char *, int, ...);
    int (*open_2)(const char *, int);
    int (*open64_2)(const char *, int);
    int (*openat_2)(int, const char *, int);
    int (*openat64_2)(int, const char *, int);
    int (*creat)(const char *, mode_t);
    int (*creat64)(const char *, mode_t);
    FILE *(*fopen)(const char *, const char *);
    FILE *(*fopen64)(const char *, const char *);
    DIR *(*opendir)(const char *);
    int (*access)(const char *, int);
    int (*mkdir)(const char *, mode_t);
    int (*stat)(const char *, struct stat *);
    int (*stat64)(const char *, struct stat64 *);
    int (*rename)(const char *, const char *);
    int (*unlink)(const char *);
    int (*close)(int);
    ssize_t (*read)(int, void *, size_t);
    ssize_t (*write)(int, const void *, size_t);
    int (*fsync)(int);
    int (*ioctl)(int, unsigned long, ...);
    int (*clock_gettime)(clockid_t, struct timespec *);
    void *(*malloc)(size_t);
    void *(*calloc)(size_t, size_t);
    void *(*realloc)(void *, size_t);
    void (*free)(void *);
    void *(*memalign)(size_t, size_t);
    int (*posix_memalign)(void **, size_t, size_t);
    void *(*aligned_alloc)(size_t, size_t);
    int (*android_log_write)(int, const char *, const char *);  // null: liblog not loaded
};

enum Directive {
    kDirNodes = 0,
    kDirStartNs,
    kDirWorkNs,
    kDirNoReportDevice,
    kDirFail,
    kDirKillAt,
    kDirSignalAt,
    kDirUnplugAt,
    kDirDataSpace,
    kDirCount
};

// The rig's one state record.
struct RigState {
    bool initialised;
    bool active;  // RIG_DIR was set
    bool stopping;
    RealFunctions real;
    char dir[kPathMax];
    int64_t directive_line[kDirCount];  // rig.conf line that gave it; 0 = not given

    NodeRole nodes[kMaxNodes];
    int node_count;
    int nodes_opened;  // roles are handed out in the order nodes are opened

    bool report_device_missing;
    FaultRule faults[kMaxFaults];
    int fault_count;
    int64_t op_calls[kOpCount];  // calls per operation on data paths
    int64_t kill_at;             // data operation number that gets SIGKILL; 0 = never
    int64_t signal_cycle;        // the sleep ending this cycle (1-based) raises signal_number
    int signal_number;           // 0 = never
    int64_t unplug_cycle;        // from this cycle (1-based) the nodes answer ENODEV; 0 = never
    int64_t data_space;          // bytes that writes on data paths may still add; -1 = no bound
    int64_t data_ops;

    int64_t clock_ns;
    int64_t work_ns;  // added to every sleep: the cycle's simulated own work

    const StreamLine *stream;  // every cycle, in an anonymous mapping
    int64_t stream_lines;
    bool stamped;  // the stream's lines carry time stamps

    uint8_t fd_kind[kMaxFds];
    int8_t fd_node[kMaxFds];
    char fd_name[kMaxFds][kFdNameBytes];  // last path component of a data file

    int reports_fd;
    unsigned char report_buffer[kReportBufferRecords * RIG_REPORT_BYTES];
    size_t report_buffered;
    int64_t reports;
    int oplog_fd;
    int log_calls_fd;

    int64_t cycles;  // completed sleeps
    bool cycles_started;
    int in_rig;  // nonzero while the rig itself may allocate (dlsym)
    int64_t startup_allocs;
    int64_t cycle_allocs;  // in cycles without a data-file write
    int64_t save_cycle_allocs;
    int64_t save_cycles;
    int64_t max_cycle_allocs;
    int64_t current_cycle_allocs;
    bool current_cycle_saved;

    unsigned char boot_arena[kBootArenaBytes];
    size_t boot_used;
};

RigState g_rig;

static_assert(kMaxNodes <= INT8_MAX, "fd_node holds a node role");
static_assert(kAxes <= 16, "failing_axes holds a bit per axis");

// ---- small helpers without heap or stdio --------------------------------------------------

template <typename F>
void resolve(F *slot, const char *name) {
    *slot = reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

void resolve_allocator() {
    static bool resolving = false;
    if (resolving || g_rig.real.malloc != nullptr) {
        return;
    }
    resolving = true;
    ++g_rig.in_rig;
    resolve(&g_rig.real.calloc, "calloc");
    resolve(&g_rig.real.free, "free");
    resolve(&g_rig.real.realloc, "realloc");
    resolve(&g_rig.real.memalign, "memalign");
    resolve(&g_rig.real.posix_memalign, "posix_memalign");
    resolve(&g_rig.real.aligned_alloc, "aligned_alloc");
    resolve(&g_rig.real.malloc, "malloc");
    --g_rig.in_rig;
    resolving = false;
}

bool in_boot_arena(const void *p) {
    const unsigned char *c = static_cast<const unsigned char *>(p);
    return c >= g_rig.boot_arena && c < g_rig.boot_arena + kBootArenaBytes;
}

// Zeroed, 16-byte aligned, with the size stored in front.
void *boot_alloc(size_t n) {
    const size_t header = 16;
    const size_t need = (n + header + 15) & ~static_cast<size_t>(15);
    if (g_rig.boot_used + need > kBootArenaBytes) {
        return nullptr;
    }
    unsigned char *p = g_rig.boot_arena + g_rig.boot_used;
    g_rig.boot_used += need;
    memcpy(p, &n, sizeof(n));
    return p + header;
}

size_t boot_size(const void *p) {
    size_t n;
    memcpy(&n, static_cast<const unsigned char *>(p) - 16, sizeof(n));
    return n;
}

void count_allocation() {
    if (g_rig.in_rig != 0) {
        return;
    }
    if (g_rig.cycles_started) {
        ++g_rig.current_cycle_allocs;
    } else {
        ++g_rig.startup_allocs;
    }
}

size_t append(char *out, size_t size, size_t at, const char *text) {
    while (*text != '\0' && at + 1 < size) {
        out[at++] = *text++;
    }
    out[at] = '\0';
    return at;
}

size_t append_int(char *out, size_t size, size_t at, int64_t value) {
    char digits[24];
    int n = 0;
    uint64_t v = value < 0 ? static_cast<uint64_t>(0) - static_cast<uint64_t>(value)
                           : static_cast<uint64_t>(value);
    do {
        digits[n++] = static_cast<char>('0' + v % 10);
        v /= 10;
    } while (v != 0);
    if (value < 0) {
        digits[n++] = '-';
    }
    char text[24];
    for (int i = 0; i < n; ++i) {
        text[i] = digits[n - 1 - i];
    }
    text[n] = '\0';
    return append(out, size, at, text);
}

void write_fully(int fd, const void *data, size_t length) {
    const char *p = static_cast<const char *>(data);
    while (length > 0) {
        const ssize_t n = g_rig.real.write(fd, p, length);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return;
        }
        p += n;
        length -= static_cast<size_t>(n);
    }
}

int open_rig_file(const char *name, int flags) {
    char path[kPathMax];
    size_t at = append(path, sizeof(path), 0, g_rig.dir);
    at = append(path, sizeof(path), at, "/");
    append(path, sizeof(path), at, name);
    return g_rig.real.open(path, flags | O_CLOEXEC, 0666);
}

void oplog(const char *a, const char *b, const char *c, int64_t result) {
    if (g_rig.oplog_fd < 0) {
        return;
    }
    char line[512];
    size_t at = append(line, sizeof(line), 0, a);
    at = append(line, sizeof(line), at, " ");
    at = append(line, sizeof(line), at, b);
    if (c != nullptr) {
        at = append(line, sizeof(line), at, " ");
        at = append(line, sizeof(line), at, c);
    }
    at = append(line, sizeof(line), at, " = ");
    at = append_int(line, sizeof(line), at, result);
    at = append(line, sizeof(line), at, "\n");
    write_fully(g_rig.oplog_fd, line, at);
}

const char *basename_of(const char *path) {
    const char *slash = strrchr(path, '/');
    return slash != nullptr ? slash + 1 : path;
}

// ---- refusing what the rig cannot use -----------------------------------------------------

// Where a refused input was found: a file of the rig directory and its line
// (0: the file as a whole).
struct Place {
    const char *file;
    int64_t line;
};

// Stops the process at once with RIG_EXIT_REFUSED after one line on standard
// error: "rig: DIR/FILE:LINE: WHAT 'TOKEN'" (no place when at is null, no token
// when token is null). Written with the real write: nothing of the rig's own
// interposition stands between the message and the file.
[[noreturn]] void refuse(const Place *at, const char *what, const char *token) {
    char text[kMessageBytes];
    size_t n = append(text, sizeof(text), 0, "rig: ");
    if (at != nullptr) {
        n = append(text, sizeof(text), n, g_rig.dir);
        n = append(text, sizeof(text), n, "/");
        n = append(text, sizeof(text), n, at->file);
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
    if (g_rig.real.write != nullptr) {
        write_fully(STDERR_FILENO, text, n);
    }
    _exit(RIG_EXIT_REFUSED);
}

// "WHAT NUMBER 'TOKEN'": for a capacity or a count the line missed.
[[noreturn]] void refuse_beyond(const Place *at, const char *what, int64_t limit,
                                const char *token) {
    char text[256];
    size_t n = append(text, sizeof(text), 0, what);
    n = append(text, sizeof(text), n, " ");
    append_int(text, sizeof(text), n, limit);
    refuse(at, text, token);
}

// ---- words and numbers of rig.conf and the stream ------------------------------------------

// The rest of one line and where it is.
struct LineReader {
    const char *p;
    const char *end;
    Place at;
};

bool is_blank(char c) {
    return c == ' ' || c == '\t' || c == '\r';
}

// The next blank-separated word into out. False at the end of the line and at
// a word starting with '#', which comments out the rest of the line. A word too
// long for out is refused.
bool next_token(LineReader *r, char *out, size_t size) {
    while (r->p < r->end && is_blank(*r->p)) {
        ++r->p;
    }
    if (r->p == r->end || *r->p == '#') {
        r->p = r->end;
        out[0] = '\0';
        return false;
    }
    size_t n = 0;
    while (r->p < r->end && !is_blank(*r->p)) {
        if (*r->p == '\0') {
            out[n] = '\0';
            refuse(&r->at, "NUL byte in a word after", out);
        }
        if (n + 1 == size) {
            out[n] = '\0';
            refuse_beyond(&r->at,
                          "word longer than the rig reads, bytes:", static_cast<int64_t>(size - 1),
                          out);
        }
        out[n++] = *r->p++;
    }
    out[n] = '\0';
    return true;
}

// Nothing may follow the last word a line needs.
void need_end(LineReader *r) {
    char extra[kTokenBytes];
    if (next_token(r, extra, sizeof(extra))) {
        refuse(&r->at, "unexpected word after the end of the line", extra);
    }
}

// A decimal integer in [min, max]: an optional '-' and digits, nothing else.
bool parse_decimal(const char *text, int64_t min, int64_t max, int64_t *out) {
    const bool negative = *text == '-';
    const char *p = negative ? text + 1 : text;
    // The magnitude the sign allows (|INT64_MIN| fits in uint64_t).
    const uint64_t limit =
        negative ? (min < 0 ? static_cast<uint64_t>(0) - static_cast<uint64_t>(min) : 0)
                 : (max > 0 ? static_cast<uint64_t>(max) : 0);
    if (*p == '\0') {
        return false;
    }
    uint64_t magnitude = 0;
    for (; *p != '\0'; ++p) {
        if (*p < '0' || *p > '9') {
            return false;
        }
        const uint64_t digit = static_cast<uint64_t>(*p - '0');
        if (magnitude > limit / 10 || (magnitude == limit / 10 && digit > limit % 10)) {
            return false;
        }
        magnitude = magnitude * 10 + digit;
    }
    const int64_t value = !negative        ? static_cast<int64_t>(magnitude)
                          : magnitude == 0 ? 0
                                           : -static_cast<int64_t>(magnitude - 1) - 1;
    if (value < min || value > max) {
        return false;
    }
    *out = value;
    return true;
}

// The next word as a number in [min, max]; what says what the number is.
int64_t need_number(LineReader *r, const char *what, int64_t min, int64_t max) {
    char token[kTokenBytes];
    if (!next_token(r, token, sizeof(token))) {
        refuse(&r->at, what, "(missing)");
    }
    int64_t value = 0;
    if (!parse_decimal(token, min, max, &value)) {
        refuse(&r->at, what, token);
    }
    return value;
}

// ---- rig.conf ------------------------------------------------------------------------------

void parse_nodes(LineReader *r) {
    char name[RIG_NODE_NAME_BYTES];
    while (next_token(r, name, sizeof(name))) {
        if (g_rig.node_count == kMaxNodes) {
            refuse_beyond(&r->at, "more input nodes than the rig holds:", kMaxNodes, name);
        }
        NodeRole *role = &g_rig.nodes[g_rig.node_count++];
        if (strcmp(name, RIG_NODE_NAME_FAILS) == 0) {
            role->behaviour = kNodeNameFails;
        } else if (strcmp(name, RIG_NODE_OPEN_FAILS) == 0) {
            role->behaviour = kNodeOpenFails;
        } else if (name[0] == '!') {
            refuse(&r->at, "unknown node behaviour (\"!noname\" or \"!noopen\")", name);
        } else {
            role->behaviour = kNodeNamed;
            memcpy(role->name, name, sizeof(role->name));
        }
    }
}

void parse_start_ns(LineReader *r) {
    g_rig.clock_ns = need_number(r, "start_ns wants nanoseconds, 0 or more:", 0, INT64_MAX);
    need_end(r);
}

void parse_work_ns(LineReader *r) {
    g_rig.work_ns = need_number(r, "work_ns wants nanoseconds, 0 or more:", 0, INT64_MAX);
    need_end(r);
}

void parse_no_report_device(LineReader *r) {
    g_rig.report_device_missing = true;
    need_end(r);
}

void parse_kill_at(LineReader *r) {
    g_rig.kill_at =
        need_number(r, "kill_at wants a data operation number, 1 or more:", 1, INT64_MAX);
    need_end(r);
}

// signal_at N SIGTERM|SIGINT
void parse_signal_at(LineReader *r) {
    g_rig.signal_cycle =
        need_number(r, "signal_at wants the cycle whose sleep raises it, 1 or more:", 1, INT64_MAX);
    char name[kTokenBytes];
    if (!next_token(r, name, sizeof(name))) {
        refuse(&r->at, "signal_at wants SIGTERM or SIGINT:", "(missing)");
    }
    if (strcmp(name, "SIGTERM") == 0) {
        g_rig.signal_number = SIGTERM;
    } else if (strcmp(name, "SIGINT") == 0) {
        g_rig.signal_number = SIGINT;
    } else {
        refuse(&r->at, "signal_at wants SIGTERM or SIGINT:", name);
    }
    need_end(r);
}

void parse_unplug_at(LineReader *r) {
    g_rig.unplug_cycle = need_number(
        r, "unplug_at wants the first cycle without the device, 1 or more:", 1, INT64_MAX);
    need_end(r);
}

void parse_data_space(LineReader *r) {
    g_rig.data_space = need_number(r, "data_space wants bytes, 0 or more:", 0, INT64_MAX);
    need_end(r);
}

// fail OP N ERRNO
void parse_fail(LineReader *r) {
    char op_name[kTokenBytes];
    if (!next_token(r, op_name, sizeof(op_name))) {
        refuse(&r->at, "fail wants OP N ERRNO:", "(missing)");
    }
    FaultRule rule;
    int op = 0;
    while (op < kOpCount && strcmp(op_name, kFaultOps[op].name) != 0) {
        ++op;
    }
    if (op == kOpCount) {
        refuse(&r->at, "unknown fault operation", op_name);
    }
    rule.op = static_cast<FaultOp>(op);
    rule.nth = need_number(r, "fail wants the call to fail, 1 or more, or 0 for every call:", 0,
                           INT64_MAX);
    char error_name[kTokenBytes];
    if (!next_token(r, error_name, sizeof(error_name))) {
        refuse(&r->at, "fail wants an errno name:", "(missing)");
    }
    rule.error = 0;
    for (const ErrnoEntry &e : kErrnoNames) {
        if (strcmp(error_name, e.name) == 0) {
            rule.error = e.value;
        }
    }
    if (rule.error == 0) {
        refuse(&r->at, "unknown errno name", error_name);
    }
    need_end(r);
    // The first rule that takes a call decides; a later one for the same calls would never apply.
    for (int i = 0; i < g_rig.fault_count; ++i) {
        const FaultRule &earlier = g_rig.faults[i];
        if (earlier.op == rule.op && (earlier.nth == 0 || earlier.nth == rule.nth)) {
            refuse(&r->at, "fail rule never applies: an earlier rule takes the same calls of",
                   op_name);
        }
    }
    if (g_rig.fault_count == kMaxFaults) {
        refuse_beyond(&r->at, "more fail rules than the rig holds:", kMaxFaults, op_name);
    }
    g_rig.faults[g_rig.fault_count++] = rule;
}

struct DirectiveEntry {
    const char *name;
    bool repeatable;  // may be given on several lines
    void (*parse)(LineReader *);
};

// In Directive order.
constexpr DirectiveEntry kDirectives[kDirCount] = {
    {"nodes", false, parse_nodes},
    {"start_ns", false, parse_start_ns},
    {"work_ns", false, parse_work_ns},
    {"no_report_device", false, parse_no_report_device},
    {"fail", true, parse_fail},
    {"kill_at", false, parse_kill_at},
    {"signal_at", false, parse_signal_at},
    {"unplug_at", false, parse_unplug_at},
    {"data_space", false, parse_data_space},
};

void parse_conf_line(LineReader *r) {
    char key[kTokenBytes];
    if (!next_token(r, key, sizeof(key))) {
        return;  // blank or comment
    }
    int d = 0;
    while (d < kDirCount && strcmp(key, kDirectives[d].name) != 0) {
        ++d;
    }
    if (d == kDirCount) {
        refuse(&r->at, "unknown directive", key);
    }
    if (g_rig.directive_line[d] != 0 && !kDirectives[d].repeatable) {
        refuse(&r->at, "directive given a second time", key);
    }
    g_rig.directive_line[d] = r->at.line;
    kDirectives[d].parse(r);
}

// Calls line(reader) for every line of text (a last line without '\n' included).
template <typename LineFn>
void for_each_line(const char *text, size_t length, const char *file, LineFn line) {
    const char *p = text;
    const char *end = text + length;
    int64_t number = 0;
    while (p < end) {
        const char *line_end =
            static_cast<const char *>(memchr(p, '\n', static_cast<size_t>(end - p)));
        if (line_end == nullptr) {
            line_end = end;
        }
        LineReader reader = {p, line_end, {file, ++number}};
        line(&reader);
        p = line_end + 1;
    }
}

void load_conf() {
    const Place file = {RIG_CONF_FILE, 0};
    const int fd = open_rig_file(RIG_CONF_FILE, O_RDONLY);
    if (fd < 0) {
        if (errno == ENOENT) {
            return;  // no rig.conf: every default
        }
        refuse(&file, "cannot be opened", nullptr);
    }
    static char text[kConfBytes];
    size_t length = 0;
    for (;;) {
        char probe;
        const bool full = length == sizeof(text);
        const ssize_t n =
            g_rig.real.read(fd, full ? &probe : text + length, full ? 1 : sizeof(text) - length);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            refuse(&file, "cannot be read", nullptr);
        }
        if (n == 0) {
            break;
        }
        if (full) {
            refuse_beyond(&file,
                          "larger than the rig reads, bytes:", static_cast<int64_t>(kConfBytes),
                          nullptr);
        }
        length += static_cast<size_t>(n);
    }
    g_rig.real.close(fd);
    for_each_line(text, length, RIG_CONF_FILE, parse_conf_line);
}

// ---- the stream ----------------------------------------------------------------------------

// The step from one 32-bit millisecond stamp to the next, taken modulo 2^32 as
// the daemon's own stamps wrap: 2147483647 to -2147483648 is one step forward.
int64_t stamp_step_ms(int32_t from, int32_t to) {
    const uint32_t step = static_cast<uint32_t>(to) - static_cast<uint32_t>(from);
    return step <= static_cast<uint32_t>(INT32_MAX) ? static_cast<int64_t>(step)
                                                    : static_cast<int64_t>(step) - kMsStampModulus;
}

enum LineKind { kNotACycle = 0, kPlainCycle, kStampedCycle };

// Parses one stream line into *out (and its time stamp into *stamp).
// first: the kind of the stream's first cycle line, kNotACycle before it.
LineKind parse_stream_line(LineReader *r, LineKind first, int32_t *stamp, StreamLine *out) {
    char token[kTokenBytes];
    if (!next_token(r, token, sizeof(token))) {
        return kNotACycle;
    }
    const LineKind kind = token[0] == RIG_STAMP_PREFIX ? kStampedCycle : kPlainCycle;
    if (first != kNotACycle && kind != first) {
        refuse(&r->at,
               kind == kStampedCycle ? "time stamp in a stream whose first line has none"
                                     : "no time stamp, but the stream's first line has one",
               token);
    }
    if (kind == kStampedCycle) {
        int64_t ms = 0;
        if (!parse_decimal(token + 1, INT32_MIN, INT32_MAX, &ms)) {
            refuse(&r->at, "time stamp is not '@' and whole milliseconds in int32:", token);
        }
        *stamp = static_cast<int32_t>(ms);
        if (!next_token(r, token, sizeof(token))) {
            refuse(&r->at, "nine axis values expected after the time stamp", nullptr);
        }
    }
    out->failing_axes = 0;
    for (int axis = 0; axis < kAxes; ++axis) {
        if (axis > 0 && !next_token(r, token, sizeof(token))) {
            refuse_beyond(&r->at, "too few axis values; a line has", kAxes, nullptr);
        }
        int64_t value = 0;
        if (strcmp(token, RIG_AXIS_FAILS) == 0) {
            out->failing_axes = static_cast<uint16_t>(out->failing_axes | (1u << axis));
        } else if (!parse_decimal(token, INT32_MIN, INT32_MAX, &value)) {
            refuse(&r->at, "axis value is neither \"x\" nor a whole number in int32:", token);
        }
        out->values[axis] = static_cast<int32_t>(value);
    }
    if (next_token(r, token, sizeof(token))) {
        refuse_beyond(&r->at, "more axis values than", kAxes, token);
    }
    return kind;
}

// Maps the stream file, checks every line and keeps the cycles in an anonymous
// mapping (the process's heap stays untouched).
void load_stream() {
    const Place file = {RIG_STREAM_FILE, 0};
    const int fd = open_rig_file(RIG_STREAM_FILE, O_RDONLY);
    if (fd < 0) {
        if (errno == ENOENT) {
            return;  // no stream: the process stops at its first sleep
        }
        refuse(&file, "cannot be opened", nullptr);
    }
    struct stat st;
    if (fstat(fd, &st) != 0) {
        refuse(&file, "cannot be read", nullptr);
    }
    const size_t length = static_cast<size_t>(st.st_size);
    if (length == 0) {
        g_rig.real.close(fd);
        return;
    }
    void *map = mmap(nullptr, length, PROT_READ, MAP_PRIVATE, fd, 0);
    g_rig.real.close(fd);
    if (map == MAP_FAILED) {
        refuse(&file, "cannot be mapped", nullptr);
    }
    const char *text = static_cast<const char *>(map);
    size_t capacity = 1;
    for (size_t i = 0; i < length; ++i) {
        capacity += text[i] == '\n' ? 1 : 0;
    }
    void *lines = mmap(nullptr, capacity * sizeof(StreamLine), PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (lines == MAP_FAILED) {
        refuse(&file, "too large for the memory the rig can map", nullptr);
    }
    StreamLine *out = static_cast<StreamLine *>(lines);
    int64_t count = 0;
    LineKind first = kNotACycle;
    int32_t previous_stamp = 0;
    int64_t clock_ms = 0;  // the stamps followed across their 32-bit wrap
    for_each_line(text, length, RIG_STREAM_FILE, [&](LineReader *r) {
        int32_t stamp = 0;
        StreamLine *line = &out[count];
        const LineKind kind = parse_stream_line(r, first, &stamp, line);
        if (kind == kNotACycle) {
            return;
        }
        if (kind == kStampedCycle) {
            const int64_t step = count == 0 ? 0 : stamp_step_ms(previous_stamp, stamp);
            if (step < 0) {
                char shown[32];
                append_int(shown, sizeof(shown), append(shown, sizeof(shown), 0, "@"), stamp);
                refuse(&r->at, "time stamp goes back from the line before", shown);
            }
            // The daemon keeps the low 32 bits of the millisecond count: start there.
            clock_ms =
                count == 0 ? static_cast<int64_t>(static_cast<uint32_t>(stamp)) : clock_ms + step;
            previous_stamp = stamp;
        }
        line->clock_ns = clock_ms * kNsPerMs;
        first = first == kNotACycle ? kind : first;
        ++count;
    });
    munmap(map, length);
    g_rig.stream = out;
    g_rig.stream_lines = count;
    g_rig.stamped = first == kStampedCycle;
}

void resolve_all() {
    RealFunctions *r = &g_rig.real;
    resolve(&r->android_log_write, "__android_log_write");
    resolve(&r->open, "open");
    resolve(&r->open64, "open64");
    resolve(&r->openat, "openat");
    resolve(&r->openat64, "openat64");
    resolve(&r->open_2, "__open_2");
    resolve(&r->open64_2, "__open64_2");
    resolve(&r->openat_2, "__openat_2");
    resolve(&r->openat64_2, "__openat64_2");
    resolve(&r->creat, "creat");
    resolve(&r->creat64, "creat64");
    resolve(&r->fopen, "fopen");
    resolve(&r->fopen64, "fopen64");
    resolve(&r->opendir, "opendir");
    resolve(&r->access, "access");
    resolve(&r->mkdir, "mkdir");
    resolve(&r->stat, "stat");
    resolve(&r->stat64, "stat64");
    resolve(&r->rename, "rename");
    resolve(&r->unlink, "unlink");
    resolve(&r->close, "close");
    resolve(&r->read, "read");
    resolve(&r->write, "write");
    resolve(&r->fsync, "fsync");
    resolve(&r->ioctl, "ioctl");
    resolve(&r->clock_gettime, "clock_gettime");
}

// A stream with time stamps sets the clock itself: start_ns and work_ns would be lost.
void check_clock_directives() {
    if (!g_rig.stamped) {
        return;
    }
    static const Directive kClockDirectives[] = {kDirStartNs, kDirWorkNs};
    for (const Directive d : kClockDirectives) {
        if (g_rig.directive_line[d] != 0) {
            const Place at = {RIG_CONF_FILE, g_rig.directive_line[d]};
            refuse(&at,
                   "has no use with a stream whose lines carry time stamps:", kDirectives[d].name);
        }
    }
}

void rig_init() {
    if (g_rig.initialised) {
        return;
    }
    g_rig.initialised = true;
    g_rig.data_space = -1;
    g_rig.reports_fd = -1;
    g_rig.oplog_fd = -1;
    g_rig.log_calls_fd = -1;
    ++g_rig.in_rig;
    resolve_allocator();
    resolve_all();
    const char *dir = getenv(RIG_DIR_ENV);
    if (dir != nullptr && dir[0] != '\0') {
        if (strlen(dir) > kDirMaxBytes) {
            refuse_beyond(nullptr, RIG_DIR_ENV " is longer than the rig takes, bytes:",
                          static_cast<int64_t>(kDirMaxBytes), nullptr);
        }
        g_rig.active = true;
        append(g_rig.dir, sizeof(g_rig.dir), 0, dir);
        load_conf();
        load_stream();
        check_clock_directives();
        if (g_rig.stamped && g_rig.stream_lines > 0) {
            g_rig.clock_ns = g_rig.stream[0].clock_ns;
        }
        g_rig.oplog_fd = open_rig_file(RIG_OPLOG_FILE, O_WRONLY | O_CREAT | O_TRUNC | O_APPEND);
        g_rig.log_calls_fd =
            open_rig_file(RIG_LOG_CALLS_FILE, O_WRONLY | O_CREAT | O_TRUNC | O_APPEND);
    }
    --g_rig.in_rig;
}

// ---- paths, data operations and faults -----------------------------------------------------

bool has_prefix(const char *path, const char *prefix) {
    const size_t n = strlen(prefix);
    return strncmp(path, prefix, n) == 0 && (path[n] == '\0' || path[n] == '/');
}

// Maps a path under a redirected prefix (the prefixes themselves included) into
// the rig directory; other paths come back unchanged.
const char *map_path(const char *path, char *out, PathKind *kind) {
    *kind = kPathOther;
    if (!g_rig.active || path == nullptr) {
        return path;
    }
    if (strcmp(path, "/dev/sensor_report") == 0) {
        *kind = kPathReport;
    } else if (has_prefix(path, "/dev/input")) {
        *kind = path[strlen("/dev/input")] == '/' ? kPathNode : kPathOther;
    } else if (has_prefix(path, "/data/sensor") || strcmp(path, "/data") == 0) {
        *kind = kPathData;
    } else {
        return path;
    }
    size_t at = append(out, kPathMax, 0, g_rig.dir);
    append(out, kPathMax, at, path);
    return out;
}

void flush_reports() {
    if (g_rig.report_buffered == 0) {
        return;
    }
    if (g_rig.reports_fd < 0) {
        g_rig.reports_fd = open_rig_file(RIG_REPORTS_FILE, O_WRONLY | O_CREAT | O_TRUNC);
    }
    if (g_rig.reports_fd >= 0) {
        write_fully(g_rig.reports_fd, g_rig.report_buffer, g_rig.report_buffered);
    }
    g_rig.report_buffered = 0;
}

void stat_line(char *out, size_t size, size_t *at, const char *key, int64_t value) {
    *at = append(out, size, *at, key);
    *at = append(out, size, *at, " ");
    *at = append_int(out, size, *at, value);
    *at = append(out, size, *at, "\n");
}

void write_stats() {
    flush_reports();
    const int fd = open_rig_file(RIG_STATS_FILE, O_WRONLY | O_CREAT | O_TRUNC);
    if (fd < 0) {
        return;
    }
    char text[1024];
    size_t at = 0;
    stat_line(text, sizeof(text), &at, "cycles", g_rig.cycles);
    stat_line(text, sizeof(text), &at, "reports", g_rig.reports);
    stat_line(text, sizeof(text), &at, "startup_allocs", g_rig.startup_allocs);
    stat_line(text, sizeof(text), &at, "cycle_allocs", g_rig.cycle_allocs);
    stat_line(text, sizeof(text), &at, "max_cycle_allocs", g_rig.max_cycle_allocs);
    stat_line(text, sizeof(text), &at, "save_cycles", g_rig.save_cycles);
    stat_line(text, sizeof(text), &at, "save_cycle_allocs", g_rig.save_cycle_allocs);
    stat_line(text, sizeof(text), &at, "data_ops", g_rig.data_ops);
    stat_line(text, sizeof(text), &at, "clock_ns", g_rig.clock_ns);
    write_fully(fd, text, at);
    g_rig.real.close(fd);
}

// Counts one operation on a data path; stops the process at the chosen one.
void data_op() {
    ++g_rig.data_ops;
    if (g_rig.kill_at > 0 && g_rig.data_ops == g_rig.kill_at) {
        // The driver has every report sent before the crash.
        write_stats();
        kill(getpid(), SIGKILL);
    }
}

// Counts the call for every fault operation in ops; the errno of the first rule
// that takes it, or 0.
int injected_fault(FaultOpSet ops) {
    int error = 0;
    for (int op = 0; op < kOpCount; ++op) {
        if ((ops & op_bit(static_cast<FaultOp>(op))) == 0) {
            continue;
        }
        const int64_t call = ++g_rig.op_calls[op];
        for (int i = 0; i < g_rig.fault_count && error == 0; ++i) {
            const FaultRule *rule = &g_rig.faults[i];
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

// One operation on a data path, as every interposer of one performs it: it
// counts for kill_at, counts for each fault operation in ops and fails as the
// first matching rule says (the call is then not made, unless the operation
// fails after the call), and is logged as "VERB NAME [DETAIL] = RESULT" with the
// call's result, or -errno when it failed. real() makes the call and returns its
// result, negative with errno set on failure.
template <typename Real>
int64_t data_call(FaultOpSet ops, const char *verb, const char *name, const char *detail,
                  Real real) {
    data_op();
    const int error = injected_fault(ops);
    int64_t result = -1;
    if (error == 0 || fails_after_call(ops)) {
        result = real();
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

void track_fd(int fd, FdKind kind, const char *path) {
    if (fd >= kMaxFds && kind != kFdNone) {
        char number[24];
        append_int(number, sizeof(number), 0, fd);
        refuse_beyond(nullptr, "descriptor beyond the rig's table of descriptors:", kMaxFds,
                      number);
    }
    if (fd < 0 || fd >= kMaxFds) {
        return;
    }
    g_rig.fd_kind[fd] = kind;
    g_rig.fd_node[fd] = -1;
    g_rig.fd_name[fd][0] = '\0';
    if (path != nullptr) {
        append(g_rig.fd_name[fd], sizeof(g_rig.fd_name[fd]), 0, basename_of(path));
    }
}

FdKind fd_kind(int fd) {
    return fd >= 0 && fd < kMaxFds ? static_cast<FdKind>(g_rig.fd_kind[fd]) : kFdNone;
}

bool opens_for_writing(int flags) {
    return (flags & O_ACCMODE) != O_RDONLY || (flags & (O_CREAT | O_TRUNC)) != 0;
}

// The common path of every open variant. open_real performs the real call on a path.
template <typename OpenReal>
int rig_open(const char *path, int flags, OpenReal open_real) {
    rig_init();
    char mapped[kPathMax];
    PathKind kind;
    const char *target = map_path(path, mapped, &kind);
    if (kind == kPathReport) {
        if (g_rig.report_device_missing) {
            errno = ENOENT;
            return -1;
        }
        const int fd = open_rig_file(RIG_REPORT_DEVICE_FILE, O_RDWR | O_CREAT);
        track_fd(fd, kFdReport, nullptr);
        return fd;
    }
    if (kind == kPathNode) {
        const int role = g_rig.nodes_opened++;
        const bool refuses =
            role < g_rig.node_count && g_rig.nodes[role].behaviour == kNodeOpenFails;
        int fd = -1;
        if (refuses) {
            errno = EACCES;
        } else {
            fd = open_real(target);
        }
        oplog("open-node", basename_of(path), nullptr, fd);
        if (fd >= 0) {
            track_fd(fd, kFdNode, nullptr);
            if (fd < kMaxFds) {
                g_rig.fd_node[fd] = static_cast<int8_t>(role);
            }
        }
        return fd;
    }
    if (kind == kPathData) {
        const FaultOpSet ops =
            op_bit(kOpOpen) | (opens_for_writing(flags) ? op_bit(kOpOpenWrite) : 0u);
        const int fd = static_cast<int>(
            data_call(ops, "open", basename_of(path), nullptr, [&] { return open_real(target); }));
        if (fd >= 0) {
            track_fd(fd, kFdData, path);
        }
        return fd;
    }
    return open_real(target);
}

mode_t mode_argument(int flags, va_list args) {
    return (flags & (O_CREAT | O_TMPFILE)) != 0 ? static_cast<mode_t>(va_arg(args, int)) : 0;
}

// ---- cycles, clock and the stream ----------------------------------------------------------

void stop_process() {
    g_rig.stopping = true;
    write_stats();
    _exit(0);
}

void end_cycle() {
    g_rig.cycles_started = true;
    const int64_t allocs = g_rig.current_cycle_allocs;
    if (g_rig.current_cycle_saved) {
        ++g_rig.save_cycles;
        g_rig.save_cycle_allocs += allocs;
    } else {
        g_rig.cycle_allocs += allocs;
        if (allocs > g_rig.max_cycle_allocs) {
            g_rig.max_cycle_allocs = allocs;
        }
    }
    g_rig.current_cycle_allocs = 0;
    g_rig.current_cycle_saved = false;
    ++g_rig.cycles;
    if (g_rig.active && g_rig.signal_number != 0 && g_rig.cycles == g_rig.signal_cycle) {
        raise(g_rig.signal_number);
    }
    if (g_rig.active && g_rig.cycles >= g_rig.stream_lines) {
        stop_process();
    }
    if (g_rig.stamped) {
        g_rig.clock_ns = g_rig.stream[g_rig.cycles].clock_ns;
    }
}

// A sleep of ns ends the cycle. Without time stamps the clock advances by the
// sleep and the cycle's work; with them the next line's stamp is the clock.
void advance_clock(int64_t ns) {
    if (!g_rig.stamped) {
        if (ns > 0) {
            g_rig.clock_ns += ns;
        }
        g_rig.clock_ns += g_rig.work_ns;
    }
    end_cycle();
}

// The stream line of the current cycle; null once the stream has ended.
const StreamLine *current_line() {
    return g_rig.cycles < g_rig.stream_lines ? &g_rig.stream[g_rig.cycles] : nullptr;
}

int answer_node_ioctl(int fd, unsigned long request, void *arg) {
    // An unplugged device's open descriptors answer nothing any more.
    if (g_rig.unplug_cycle > 0 && g_rig.cycles + 1 >= g_rig.unplug_cycle) {
        errno = ENODEV;
        return -1;
    }
    const unsigned req = static_cast<unsigned>(request);
    const unsigned type = (req >> kIocTypeShift) & kIocNrMask;
    const unsigned nr = req & kIocNrMask;
    const unsigned size = (req >> kIocSizeShift) & kIocSizeMask;
    const unsigned dir = req >> kIocDirShift;
    if (type != kEvdevType || dir != kIocRead) {
        errno = ENOTTY;
        return -1;
    }
    if (nr == kEvdevNameNr) {
        const int role = g_rig.fd_node[fd];
        if (role < 0 || role >= g_rig.node_count || g_rig.nodes[role].behaviour != kNodeNamed) {
            errno = ENOTTY;
            return -1;
        }
        // The kernel copies the name with its NUL, cut to the requested length.
        const size_t n = strlen(g_rig.nodes[role].name) + 1;
        const size_t copied = n < size ? n : size;
        memcpy(arg, g_rig.nodes[role].name, copied);
        return static_cast<int>(copied);
    }
    if (nr >= kEvdevAbsNr && size == kAbsInfoBytes) {
        const unsigned code = nr - kEvdevAbsNr;
        for (int axis = 0; axis < kAxes; ++axis) {
            if (kAxisCodes[axis] != code) {
                continue;
            }
            const StreamLine *line = current_line();
            if (line == nullptr || (line->failing_axes & (1u << axis)) != 0) {
                errno = EIO;
                return -1;
            }
            int32_t info[6] = {line->values[axis], -32768, 32767, 0, 0, 0};
            memcpy(arg, info, sizeof(info));
            return 0;
        }
    }
    errno = EINVAL;
    return -1;
}

// ---- the platform log -----------------------------------------------------------------------

// One line of RIG_LOG_CALLS_FILE per call: "PRIORITY TAG: MESSAGE", with
// backslash, newline, carriage return and tab in the tag and message written
// as \\, \n, \r and \t, so that each call stays one line.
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

// Records one call, then hands it to the platform's log library. What the
// library does with it (and whatever it allocates) is not the program's own.
int log_call(int priority, const char *tag, const char *message) {
    rig_init();
    if (g_rig.log_calls_fd >= 0) {
        char line[kMessageBytes];
        size_t at = append_int(line, sizeof(line), 0, priority);
        at = append(line, sizeof(line), at, " ");
        at = append_escaped(line, sizeof(line), at, tag);
        at = append(line, sizeof(line), at, ": ");
        at = append_escaped(line, sizeof(line), at, message);
        at = append(line, sizeof(line), at, "\n");
        write_fully(g_rig.log_calls_fd, line, at);
    }
    if (g_rig.real.android_log_write == nullptr) {
        return 0;
    }
    ++g_rig.in_rig;
    const int result = g_rig.real.android_log_write(priority, tag, message);
    --g_rig.in_rig;
    return result;
}

}  // namespace

// ---- interposed functions ------------------------------------------------------------------

extern "C" {

int __android_log_print(int priority, const char *tag, const char *format, ...) {
    char message[kLogMessageBytes];
    va_list args;
    va_start(args, format);
    vsnprintf(message, sizeof message, format, args);
    va_end(args);
    return log_call(priority, tag, message);
}

int __android_log_write(int priority, const char *tag, const char *text) {
    return log_call(priority, tag, text);
}

int open(const char *path, int flags, ...) {
    va_list args;
    va_start(args, flags);
    const mode_t mode = mode_argument(flags, args);
    va_end(args);
    return rig_open(path, flags, [&](const char *p) { return g_rig.real.open(p, flags, mode); });
}

int open64(const char *path, int flags, ...) {
    va_list args;
    va_start(args, flags);
    const mode_t mode = mode_argument(flags, args);
    va_end(args);
    return rig_open(path, flags, [&](const char *p) { return g_rig.real.open64(p, flags, mode); });
}

int openat(int dirfd, const char *path, int flags, ...) {
    va_list args;
    va_start(args, flags);
    const mode_t mode = mode_argument(flags, args);
    va_end(args);
    return rig_open(path, flags,
                    [&](const char *p) { return g_rig.real.openat(dirfd, p, flags, mode); });
}

int openat64(int dirfd, const char *path, int flags, ...) {
    va_list args;
    va_start(args, flags);
    const mode_t mode = mode_argument(flags, args);
    va_end(args);
    return rig_open(path, flags,
                    [&](const char *p) { return g_rig.real.openat64(dirfd, p, flags, mode); });
}

int __open_2(const char *path, int flags) {
    return rig_open(path, flags, [&](const char *p) { return g_rig.real.open_2(p, flags); });
}

int __open64_2(const char *path, int flags) {
    return rig_open(path, flags, [&](const char *p) { return g_rig.real.open64_2(p, flags); });
}

int __openat_2(int dirfd, const char *path, int flags) {
    return rig_open(path, flags,
                    [&](const char *p) { return g_rig.real.openat_2(dirfd, p, flags); });
}

int __openat64_2(int dirfd, const char *path, int flags) {
    return rig_open(path, flags,
                    [&](const char *p) { return g_rig.real.openat64_2(dirfd, p, flags); });
}

int creat(const char *path, mode_t mode) {
    return rig_open(path, O_WRONLY | O_CREAT | O_TRUNC,
                    [&](const char *p) { return g_rig.real.creat(p, mode); });
}

int creat64(const char *path, mode_t mode) {
    return rig_open(path, O_WRONLY | O_CREAT | O_TRUNC,
                    [&](const char *p) { return g_rig.real.creat64(p, mode); });
}

static FILE *rig_fopen(const char *path, const char *mode,
                       FILE *(*real)(const char *, const char *)) {
    rig_init();
    char mapped[kPathMax];
    PathKind kind;
    const char *target = map_path(path, mapped, &kind);
    if (kind == kPathData) {
        const FaultOpSet ops =
            op_bit(kOpOpen) | (strpbrk(mode, "wa+") != nullptr ? op_bit(kOpOpenWrite) : 0u);
        FILE *file = nullptr;
        data_call(ops, "fopen", basename_of(path), mode, [&] {
            file = real(target, mode);
            return file != nullptr ? 0 : -1;
        });
        return file;
    }
    return real(target, mode);
}

FILE *fopen(const char *path, const char *mode) {
    rig_init();
    return rig_fopen(path, mode, g_rig.real.fopen);
}

FILE *fopen64(const char *path, const char *mode) {
    rig_init();
    return rig_fopen(path, mode, g_rig.real.fopen64);
}

DIR *opendir(const char *path) {
    rig_init();
    char mapped[kPathMax];
    PathKind kind;
    return g_rig.real.opendir(map_path(path, mapped, &kind));
}

int access(const char *path, int mode) {
    rig_init();
    char mapped[kPathMax];
    PathKind kind;
    const char *target = map_path(path, mapped, &kind);
    if (kind == kPathData) {
        return static_cast<int>(data_call(0, "access", basename_of(path), nullptr,
                                          [&] { return g_rig.real.access(target, mode); }));
    }
    return g_rig.real.access(target, mode);
}

int mkdir(const char *path, mode_t mode) {
    rig_init();
    char mapped[kPathMax];
    PathKind kind;
    const char *target = map_path(path, mapped, &kind);
    if (kind == kPathData) {
        return static_cast<int>(data_call(op_bit(kOpMkdir), "mkdir", basename_of(path), nullptr,
                                          [&] { return g_rig.real.mkdir(target, mode); }));
    }
    return g_rig.real.mkdir(target, mode);
}

int stat(const char *path, struct stat *st) {
    rig_init();
    char mapped[kPathMax];
    PathKind kind;
    return g_rig.real.stat(map_path(path, mapped, &kind), st);
}

int stat64(const char *path, struct stat64 *st) {
    rig_init();
    char mapped[kPathMax];
    PathKind kind;
    return g_rig.real.stat64(map_path(path, mapped, &kind), st);
}

int rename(const char *from, const char *to) {
    rig_init();
    char mapped_from[kPathMax];
    char mapped_to[kPathMax];
    PathKind from_kind;
    PathKind to_kind;
    const char *a = map_path(from, mapped_from, &from_kind);
    const char *b = map_path(to, mapped_to, &to_kind);
    if (from_kind == kPathData || to_kind == kPathData) {
        return static_cast<int>(data_call(op_bit(kOpRename), "rename", basename_of(from),
                                          basename_of(to),
                                          [&] { return g_rig.real.rename(a, b); }));
    }
    return g_rig.real.rename(a, b);
}

int unlink(const char *path) {
    rig_init();
    char mapped[kPathMax];
    PathKind kind;
    const char *target = map_path(path, mapped, &kind);
    if (kind == kPathData) {
        return static_cast<int>(data_call(0, "unlink", basename_of(path), nullptr,
                                          [&] { return g_rig.real.unlink(target); }));
    }
    return g_rig.real.unlink(target);
}

int close(int fd) {
    rig_init();
    const FdKind kind = fd_kind(fd);
    if (kind == kFdNone || kind == kFdReport) {
        if (kind == kFdReport) {
            track_fd(fd, kFdNone, nullptr);
        }
        return g_rig.real.close(fd);
    }
    if (kind == kFdNode) {
        track_fd(fd, kFdNone, nullptr);
        const int result = g_rig.real.close(fd);
        char number[24];
        append_int(number, sizeof(number), 0, fd);
        oplog("close-node", number, nullptr, result);
        return result;
    }
    char name[kFdNameBytes];
    append(name, sizeof(name), 0, g_rig.fd_name[fd]);
    track_fd(fd, kFdNone, nullptr);
    return static_cast<int>(
        data_call(op_bit(kOpClose), "close", name, nullptr, [&] { return g_rig.real.close(fd); }));
}

ssize_t read(int fd, void *data, size_t length) {
    rig_init();
    if (fd_kind(fd) != kFdData) {
        return g_rig.real.read(fd, data, length);
    }
    return static_cast<ssize_t>(data_call(op_bit(kOpRead), "read", g_rig.fd_name[fd], nullptr,
                                          [&] { return g_rig.real.read(fd, data, length); }));
}

ssize_t write(int fd, const void *data, size_t length) {
    rig_init();
    if (fd_kind(fd) != kFdData) {
        return g_rig.real.write(fd, data, length);
    }
    if (g_rig.cycles_started) {
        g_rig.current_cycle_saved = true;
    }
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
    return static_cast<ssize_t>(data_call(op_bit(kOpWrite), "write", g_rig.fd_name[fd], shown, [&] {
        // As on a full disk: what still fits is written, then nothing.
        size_t fits = length;
        if (g_rig.data_space >= 0 && static_cast<uint64_t>(g_rig.data_space) < fits) {
            fits = static_cast<size_t>(g_rig.data_space);
        }
        if (fits == 0 && length > 0) {
            errno = ENOSPC;
            return static_cast<ssize_t>(-1);
        }
        const ssize_t written = g_rig.real.write(fd, data, fits);
        if (written > 0 && g_rig.data_space >= 0) {
            g_rig.data_space -= written;
        }
        return written;
    }));
}

int fsync(int fd) {
    rig_init();
    if (fd_kind(fd) != kFdData) {
        return g_rig.real.fsync(fd);
    }
    return static_cast<int>(data_call(op_bit(kOpFsync), "fsync", g_rig.fd_name[fd], nullptr,
                                      [&] { return g_rig.real.fsync(fd); }));
}

int ioctl(int fd, unsigned long request, ...) {
    va_list args;
    va_start(args, request);
    void *arg = va_arg(args, void *);
    va_end(args);
    rig_init();
    const FdKind kind = fd_kind(fd);
    if (kind == kFdNode) {
        return answer_node_ioctl(fd, request, arg);
    }
    if (kind == kFdReport) {
        if (static_cast<unsigned>(request) != RIG_REPORT_REQUEST) {
            errno = ENOTTY;
            return -1;
        }
        if (g_rig.report_buffered + RIG_REPORT_BYTES > sizeof(g_rig.report_buffer)) {
            flush_reports();
        }
        memcpy(g_rig.report_buffer + g_rig.report_buffered, arg, RIG_REPORT_BYTES);
        g_rig.report_buffered += RIG_REPORT_BYTES;
        ++g_rig.reports;
        return 0;
    }
    return g_rig.real.ioctl(fd, request, arg);
}

int clock_gettime(clockid_t clock, struct timespec *ts) {
    rig_init();
    if (!g_rig.active || clock != CLOCK_MONOTONIC) {
        return g_rig.real.clock_gettime(clock, ts);
    }
    g_rig.cycles_started = true;
    ts->tv_sec = static_cast<time_t>(g_rig.clock_ns / kNsPerSecond);
    ts->tv_nsec = static_cast<long>(g_rig.clock_ns % kNsPerSecond);
    return 0;
}

int usleep(useconds_t us) {
    rig_init();
    advance_clock(static_cast<int64_t>(us) * kNsPerUs);
    return 0;
}

int nanosleep(const struct timespec *request, struct timespec *remaining) {
    rig_init();
    advance_clock(static_cast<int64_t>(request->tv_sec) * kNsPerSecond + request->tv_nsec);
    if (remaining != nullptr) {
        remaining->tv_sec = 0;
        remaining->tv_nsec = 0;
    }
    return 0;
}

int clock_nanosleep(clockid_t clock, int flags, const struct timespec *request,
                    struct timespec *remaining) {
    rig_init();
    (void)clock;
    const int64_t ns = static_cast<int64_t>(request->tv_sec) * kNsPerSecond + request->tv_nsec;
    advance_clock((flags & TIMER_ABSTIME) != 0 ? ns - g_rig.clock_ns : ns);
    if (remaining != nullptr && (flags & TIMER_ABSTIME) == 0) {
        remaining->tv_sec = 0;
        remaining->tv_nsec = 0;
    }
    return 0;
}

void *malloc(size_t n) {
    resolve_allocator();
    if (g_rig.real.malloc == nullptr) {
        return boot_alloc(n);
    }
    count_allocation();
    return g_rig.real.malloc(n);
}

void *calloc(size_t count, size_t size) {
    resolve_allocator();
    if (g_rig.real.calloc == nullptr) {
        return size != 0 && count > SIZE_MAX / size ? nullptr : boot_alloc(count * size);
    }
    count_allocation();
    return g_rig.real.calloc(count, size);
}

void *realloc(void *p, size_t n) {
    resolve_allocator();
    if (p != nullptr && in_boot_arena(p)) {
        void *moved = malloc(n);
        if (moved != nullptr) {
            const size_t old = boot_size(p);
            memcpy(moved, p, old < n ? old : n);
        }
        return moved;
    }
    if (g_rig.real.realloc == nullptr) {
        return p == nullptr ? boot_alloc(n) : nullptr;
    }
    count_allocation();
    return g_rig.real.realloc(p, n);
}

void free(void *p) {
    if (p == nullptr || in_boot_arena(p)) {
        return;
    }
    resolve_allocator();
    g_rig.real.free(p);
}

void *memalign(size_t alignment, size_t n) {
    resolve_allocator();
    count_allocation();
    return g_rig.real.memalign(alignment, n);
}

int posix_memalign(void **out, size_t alignment, size_t n) {
    resolve_allocator();
    count_allocation();
    return g_rig.real.posix_memalign(out, alignment, n);
}

void *aligned_alloc(size_t alignment, size_t n) {
    resolve_allocator();
    count_allocation();
    return g_rig.real.aligned_alloc(alignment, n);
}

}  // extern "C"

// The rig reads its directory before the program's own code runs, so that what
// it refuses stops the program before anything happens.
__attribute__((constructor)) static void rig_start() {
    rig_init();
}

// A process that ends on its own (a tool, not fusiond) still leaves its records.
__attribute__((destructor)) static void rig_finish() {
    if (g_rig.active && !g_rig.stopping) {
        write_stats();
    }
}

// The device rig: an LD_PRELOAD library that lets the real fusiond binary run on
// a host. It redirects "/dev/input", "/dev/sensor_report" and "/data/sensor"
// into the rig directory named by RIG_DIR, answers the evdev queries from a
// scripted stream (one line per cycle), captures every report record, keeps a
// virtual monotonic clock that advances by what the process sleeps, injects
// file-operation failures, and counts heap allocations. Layout of the rig
// directory and the configuration format: rig_protocol.h.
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
constexpr int kMaxNodes = 16;
constexpr int kMaxFaults = 16;
constexpr int kAxes = 9;
constexpr size_t kPathMax = 4096;
constexpr size_t kConfBytes = 8192;
constexpr size_t kReportBufferRecords = 512;   // flushed to reports.bin when full
constexpr size_t kBootArenaBytes = 64 * 1024;  // allocations made while dlsym resolves
constexpr int64_t kNsPerUs = 1000;
constexpr int64_t kNsPerSecond = 1000000000;
constexpr size_t kLoggedWriteMaxBytes = 96;  // write contents shown in the op log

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

struct FaultRule {
    FaultOp op;
    int64_t nth;  // 1-based count of that operation on data paths; 0 = every call
    int error;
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
};

// The rig's one state record.
struct RigState {
    bool initialised;
    bool active;  // RIG_DIR was set
    bool stopping;
    RealFunctions real;
    char dir[kPathMax];

    NodeRole nodes[kMaxNodes];
    int node_count;
    int nodes_opened;  // roles are handed out in the order nodes are opened

    bool report_device_missing;
    FaultRule faults[kMaxFaults];
    int fault_count;
    int64_t op_calls[kOpCount];  // calls per operation on data paths
    int64_t kill_at;             // data operation number that gets SIGKILL; 0 = never
    int64_t data_ops;

    int64_t clock_ns;
    int64_t work_ns;  // added to every sleep: the cycle's simulated own work

    const char *stream;  // the mapped stream file
    size_t stream_length;
    size_t stream_cursor;  // start of the next unparsed line
    int64_t stream_lines;  // cycle lines in the whole stream
    int64_t line_index;    // cycle of the parsed line, -1 before the first
    int32_t values[kAxes];
    bool axis_fails[kAxes];
    bool line_valid;

    uint8_t fd_kind[kMaxFds];
    int8_t fd_node[kMaxFds];
    char fd_name[kMaxFds][32];  // last path component of a data file

    int reports_fd;
    unsigned char report_buffer[kReportBufferRecords * RIG_REPORT_BYTES];
    size_t report_buffered;
    int64_t reports;
    int oplog_fd;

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

// ---- configuration -------------------------------------------------------------------------

bool next_token(const char **p, const char *end, char *out, size_t size) {
    while (*p < end && (**p == ' ' || **p == '\t')) {
        ++*p;
    }
    size_t n = 0;
    while (*p < end && **p != ' ' && **p != '\t' && **p != '\n' && **p != '\r') {
        if (n + 1 < size) {
            out[n++] = **p;
        }
        ++*p;
    }
    out[n] = '\0';
    return n > 0;
}

int64_t parse_int(const char *text) {
    char *end = nullptr;
    const long long v = strtoll(text, &end, 10);
    return static_cast<int64_t>(v);
}

int parse_errno(const char *text) {
    if (strcmp(text, "EACCES") == 0) {
        return EACCES;
    }
    if (strcmp(text, "ENOSPC") == 0) {
        return ENOSPC;
    }
    if (strcmp(text, "EIO") == 0) {
        return EIO;
    }
    if (strcmp(text, "ENOENT") == 0) {
        return ENOENT;
    }
    return EIO;
}

bool parse_fault_op(const char *text, FaultOp *op) {
    static const char *const kNames[kOpCount] = {"open",   "openw", "write", "fsync",
                                                 "rename", "close", "mkdir", "read"};
    for (int i = 0; i < kOpCount; ++i) {
        if (strcmp(text, kNames[i]) == 0) {
            *op = static_cast<FaultOp>(i);
            return true;
        }
    }
    return false;
}

void parse_conf_line(const char *p, const char *end) {
    char key[64];
    char arg[RIG_NODE_NAME_BYTES];
    if (!next_token(&p, end, key, sizeof(key)) || key[0] == '#') {
        return;
    }
    if (strcmp(key, "nodes") == 0) {
        while (g_rig.node_count < kMaxNodes && next_token(&p, end, arg, sizeof(arg))) {
            NodeRole *role = &g_rig.nodes[g_rig.node_count++];
            if (strcmp(arg, RIG_NODE_NAME_FAILS) == 0) {
                role->behaviour = kNodeNameFails;
            } else if (strcmp(arg, RIG_NODE_OPEN_FAILS) == 0) {
                role->behaviour = kNodeOpenFails;
            } else {
                role->behaviour = kNodeNamed;
                memcpy(role->name, arg, sizeof(role->name));
            }
        }
    } else if (strcmp(key, "start_ns") == 0 && next_token(&p, end, arg, sizeof(arg))) {
        g_rig.clock_ns = parse_int(arg);
    } else if (strcmp(key, "work_ns") == 0 && next_token(&p, end, arg, sizeof(arg))) {
        g_rig.work_ns = parse_int(arg);
    } else if (strcmp(key, "no_report_device") == 0) {
        g_rig.report_device_missing = true;
    } else if (strcmp(key, "kill_at") == 0 && next_token(&p, end, arg, sizeof(arg))) {
        g_rig.kill_at = parse_int(arg);
    } else if (strcmp(key, "fail") == 0 && g_rig.fault_count < kMaxFaults) {
        char op[16];
        char nth[24];
        char err[16];
        FaultRule rule;
        if (next_token(&p, end, op, sizeof(op)) && parse_fault_op(op, &rule.op) &&
            next_token(&p, end, nth, sizeof(nth)) && next_token(&p, end, err, sizeof(err))) {
            rule.nth = parse_int(nth);
            rule.error = parse_errno(err);
            g_rig.faults[g_rig.fault_count++] = rule;
        }
    }
}

void load_conf() {
    const int fd = open_rig_file(RIG_CONF_FILE, O_RDONLY);
    if (fd < 0) {
        return;
    }
    static char text[kConfBytes];
    size_t length = 0;
    for (;;) {
        const ssize_t n = read(fd, text + length, sizeof(text) - length);
        if (n <= 0) {
            break;
        }
        length += static_cast<size_t>(n);
    }
    g_rig.real.close(fd);
    const char *p = text;
    const char *end = text + length;
    while (p < end) {
        const char *line_end = static_cast<const char *>(memchr(p, '\n', end - p));
        if (line_end == nullptr) {
            line_end = end;
        }
        parse_conf_line(p, line_end);
        p = line_end + 1;
    }
}

// A stream line is a cycle unless it is blank or a comment.
bool is_cycle_line(const char *p, const char *end) {
    while (p < end && (*p == ' ' || *p == '\t' || *p == '\r')) {
        ++p;
    }
    return p < end && *p != '#';
}

void load_stream() {
    const int fd = open_rig_file(RIG_STREAM_FILE, O_RDONLY);
    if (fd < 0) {
        return;
    }
    struct stat st;
    if (fstat(fd, &st) == 0 && st.st_size > 0) {
        void *map = mmap(nullptr, static_cast<size_t>(st.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
        if (map != MAP_FAILED) {
            g_rig.stream = static_cast<const char *>(map);
            g_rig.stream_length = static_cast<size_t>(st.st_size);
        }
    }
    g_rig.real.close(fd);
    const char *p = g_rig.stream;
    const char *end = p + g_rig.stream_length;
    while (p < end) {
        const char *line_end = static_cast<const char *>(memchr(p, '\n', end - p));
        if (line_end == nullptr) {
            line_end = end;
        }
        if (is_cycle_line(p, line_end)) {
            ++g_rig.stream_lines;
        }
        p = line_end + 1;
    }
}

void resolve_all() {
    RealFunctions *r = &g_rig.real;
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

void rig_init() {
    if (g_rig.initialised) {
        return;
    }
    g_rig.initialised = true;
    g_rig.reports_fd = -1;
    g_rig.oplog_fd = -1;
    g_rig.line_index = -1;
    ++g_rig.in_rig;
    resolve_allocator();
    resolve_all();
    const char *dir = getenv(RIG_DIR_ENV);
    if (dir != nullptr && dir[0] != '\0' && strlen(dir) + 64 < kPathMax) {
        g_rig.active = true;
        append(g_rig.dir, sizeof(g_rig.dir), 0, dir);
        load_conf();
        load_stream();
        g_rig.oplog_fd = open_rig_file(RIG_OPLOG_FILE, O_WRONLY | O_CREAT | O_TRUNC | O_APPEND);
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

// Counts an operation of this kind and returns the errno of a matching rule, or 0.
int injected_fault(FaultOp op) {
    const int64_t call = ++g_rig.op_calls[op];
    for (int i = 0; i < g_rig.fault_count; ++i) {
        const FaultRule *rule = &g_rig.faults[i];
        if (rule->op == op && (rule->nth == 0 || rule->nth == call)) {
            return rule->error;
        }
    }
    return 0;
}

void track_fd(int fd, FdKind kind, const char *path) {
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
        data_op();
        int error = injected_fault(kOpOpen);
        if (opens_for_writing(flags)) {
            const int write_error = injected_fault(kOpOpenWrite);
            error = error != 0 ? error : write_error;
        }
        if (error != 0) {
            oplog("open", basename_of(path), nullptr, -error);
            errno = error;
            return -1;
        }
        const int fd = open_real(target);
        oplog("open", basename_of(path), nullptr, fd);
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
    if (g_rig.active && g_rig.cycles >= g_rig.stream_lines) {
        stop_process();
    }
}

void advance_clock(int64_t ns) {
    if (ns > 0) {
        g_rig.clock_ns += ns;
    }
    g_rig.clock_ns += g_rig.work_ns;
    end_cycle();
}

// Parses stream lines until the line of the current cycle is at hand.
bool current_line() {
    const char *end = g_rig.stream + g_rig.stream_length;
    while (g_rig.line_index < g_rig.cycles && g_rig.stream_cursor < g_rig.stream_length) {
        const char *p = g_rig.stream + g_rig.stream_cursor;
        const char *line_end = static_cast<const char *>(memchr(p, '\n', end - p));
        if (line_end == nullptr) {
            line_end = end;
        }
        g_rig.stream_cursor = static_cast<size_t>(line_end - g_rig.stream) + 1;
        if (!is_cycle_line(p, line_end)) {
            continue;
        }
        ++g_rig.line_index;
        g_rig.line_valid = true;
        for (int axis = 0; axis < kAxes; ++axis) {
            char token[32];
            if (!next_token(&p, line_end, token, sizeof(token)) || token[0] == '#') {
                g_rig.line_valid = false;
                break;
            }
            g_rig.axis_fails[axis] = strcmp(token, RIG_AXIS_FAILS) == 0;
            const int64_t v = g_rig.axis_fails[axis] ? 0 : parse_int(token);
            g_rig.values[axis] =
                static_cast<int32_t>(v > INT32_MAX ? INT32_MAX : (v < INT32_MIN ? INT32_MIN : v));
        }
    }
    return g_rig.line_index == g_rig.cycles && g_rig.line_valid;
}

int answer_node_ioctl(int fd, unsigned long request, void *arg) {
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
            if (!current_line() || g_rig.axis_fails[axis]) {
                errno = EIO;
                return -1;
            }
            int32_t info[6] = {g_rig.values[axis], -32768, 32767, 0, 0, 0};
            memcpy(arg, info, sizeof(info));
            return 0;
        }
    }
    errno = EINVAL;
    return -1;
}

}  // namespace

// ---- interposed functions ------------------------------------------------------------------

extern "C" {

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
        data_op();
        int error = injected_fault(kOpOpen);
        if (strpbrk(mode, "wa+") != nullptr) {
            const int write_error = injected_fault(kOpOpenWrite);
            error = error != 0 ? error : write_error;
        }
        if (error != 0) {
            oplog("fopen", basename_of(path), mode, -error);
            errno = error;
            return nullptr;
        }
        FILE *file = real(target, mode);
        oplog("fopen", basename_of(path), mode, file != nullptr ? 0 : -errno);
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
    const int result = g_rig.real.access(target, mode);
    if (kind == kPathData) {
        data_op();
        oplog("access", basename_of(path), nullptr, result == 0 ? 0 : -errno);
    }
    return result;
}

int mkdir(const char *path, mode_t mode) {
    rig_init();
    char mapped[kPathMax];
    PathKind kind;
    const char *target = map_path(path, mapped, &kind);
    if (kind == kPathData) {
        data_op();
        const int error = injected_fault(kOpMkdir);
        if (error != 0) {
            oplog("mkdir", basename_of(path), nullptr, -error);
            errno = error;
            return -1;
        }
        const int result = g_rig.real.mkdir(target, mode);
        oplog("mkdir", basename_of(path), nullptr, result == 0 ? 0 : -errno);
        return result;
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
        data_op();
        const int error = injected_fault(kOpRename);
        if (error != 0) {
            oplog("rename", basename_of(from), basename_of(to), -error);
            errno = error;
            return -1;
        }
        const int result = g_rig.real.rename(a, b);
        oplog("rename", basename_of(from), basename_of(to), result == 0 ? 0 : -errno);
        return result;
    }
    return g_rig.real.rename(a, b);
}

int unlink(const char *path) {
    rig_init();
    char mapped[kPathMax];
    PathKind kind;
    const char *target = map_path(path, mapped, &kind);
    const int result = g_rig.real.unlink(target);
    if (kind == kPathData) {
        data_op();
        oplog("unlink", basename_of(path), nullptr, result == 0 ? 0 : -errno);
    }
    return result;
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
    data_op();
    char name[32];
    append(name, sizeof(name), 0, g_rig.fd_name[fd]);
    track_fd(fd, kFdNone, nullptr);
    const int result = g_rig.real.close(fd);
    const int error = injected_fault(kOpClose);
    if (error != 0) {
        oplog("close", name, nullptr, -error);
        errno = error;
        return -1;
    }
    oplog("close", name, nullptr, result == 0 ? 0 : -errno);
    return result;
}

ssize_t read(int fd, void *data, size_t length) {
    rig_init();
    if (fd_kind(fd) != kFdData) {
        return g_rig.real.read(fd, data, length);
    }
    data_op();
    const int error = injected_fault(kOpRead);
    if (error != 0) {
        oplog("read", g_rig.fd_name[fd], nullptr, -error);
        errno = error;
        return -1;
    }
    const ssize_t result = g_rig.real.read(fd, data, length);
    oplog("read", g_rig.fd_name[fd], nullptr, result >= 0 ? result : -errno);
    return result;
}

ssize_t write(int fd, const void *data, size_t length) {
    rig_init();
    if (fd_kind(fd) != kFdData) {
        return g_rig.real.write(fd, data, length);
    }
    data_op();
    if (g_rig.cycles_started) {
        g_rig.current_cycle_saved = true;
    }
    const int error = injected_fault(kOpWrite);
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
    if (error != 0) {
        oplog("write", g_rig.fd_name[fd], shown, -error);
        errno = error;
        return -1;
    }
    const ssize_t result = g_rig.real.write(fd, data, length);
    oplog("write", g_rig.fd_name[fd], shown, result);
    return result;
}

int fsync(int fd) {
    rig_init();
    if (fd_kind(fd) != kFdData) {
        return g_rig.real.fsync(fd);
    }
    data_op();
    const int error = injected_fault(kOpFsync);
    if (error != 0) {
        oplog("fsync", g_rig.fd_name[fd], nullptr, -error);
        errno = error;
        return -1;
    }
    const int result = g_rig.real.fsync(fd);
    oplog("fsync", g_rig.fd_name[fd], nullptr, result == 0 ? 0 : -errno);
    return result;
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

// A process that ends on its own (a tool, not fusiond) still leaves its records.
__attribute__((destructor)) static void rig_finish() {
    if (g_rig.active && !g_rig.stopping) {
        write_stats();
    }
}

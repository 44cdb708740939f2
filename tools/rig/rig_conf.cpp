// rig.conf: the directives, the errno names a fault may give, and the refusal
// of what the rig cannot use. Each directive's values go to the part of the
// rig that owns them.
#include "rig_conf.h"

#include <errno.h>
#include <signal.h>
#include <string.h>
#include <unistd.h>

#include "rig_clock.h"
#include "rig_data_files.h"
#include "rig_nodes.h"
#include "rig_protocol.h"
#include "rig_reader.h"
#include "rig_real.h"
#include "rig_report_device.h"
#include "rig_stream.h"
#include "rig_text.h"

namespace rig {

namespace {

// Reads rig.conf whole, then hands it line by line to parse_conf_line, which looks the first word
// up in kDirectives and lets that entry's parser pass the values to the clock, node, data or
// report-device part. The line of each directive is remembered, both to catch repeats and to name
// the place in later refusals. check_conf_against_stream needs load_conf to have run and the
// stream to be loaded, since it compares the two. The code counts on refuse and refuse_beyond not
// returning: what follows them assumes valid input.
constexpr size_t kConfBytes = 65536;  // larger rig.conf files are refused

// The values index both g_directive_line and kDirectives, so a new directive goes before kDirCount
// and at the same position in the table.
enum Directive {
    kDirNodes = 0,
    kDirStartNs,
    kDirWorkNs,
    kDirNoReportDevice,
    kDirFail,
    kDirKillAt,
    kDirSignalAt,
    kDirUnplugAt,
    kDirReplugAt,
    kDirDataSpace,
    kDirStallAt,
    kDirCount
};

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

int64_t g_directive_line[kDirCount];  // rig.conf line that gave it; 0 = not given

void parse_nodes(LineReader *r) {
    char name[RIG_NODE_NAME_BYTES];
    while (next_token(r, name, sizeof(name))) {
        // Tested only once another name has been read, so a list of exactly RIG_MAX_NODES names is
        // accepted.
        if (nodes_full()) {
            refuse_beyond(&r->at, "more input nodes than the rig holds:", RIG_MAX_NODES, name);
        }
        NodeBehaviour behaviour = kNodeNamed;
        if (strcmp(name, RIG_NODE_NAME_FAILS) == 0) {
            behaviour = kNodeNameFails;
        } else if (strcmp(name, RIG_NODE_OPEN_FAILS) == 0) {
            // Any other word starting with an exclamation mark is refused, so that a misspelt
            // behaviour is not taken for a node's name.
            behaviour = kNodeOpenFails;
        } else if (name[0] == '!') {
            refuse(&r->at, "unknown node behaviour (\"!noname\" or \"!noopen\")", name);
        }
        nodes_add(behaviour, name);
    }
}

void parse_start_ns(LineReader *r) {
    clock_set_start(need_number(r, "start_ns wants nanoseconds, 0 or more:", 0, INT64_MAX));
    need_end(r);
}

void parse_work_ns(LineReader *r) {
    clock_set_work(need_number(r, "work_ns wants nanoseconds, 0 or more:", 0, INT64_MAX));
    need_end(r);
}

// stall_at N NS
void parse_stall_at(LineReader *r) {
    // Read in a statement of its own: C++ does not fix the order in which arguments are evaluated,
    // so two need_number calls inside one call could take the values in the wrong order.
    const int64_t cycle =
        need_number(r, "stall_at wants the cycle whose sleep is held up, 1 or more:", 1, INT64_MAX);
    clock_set_stall(cycle, need_number(r, "stall_at wants nanoseconds, 1 or more:", 1, INT64_MAX));
    need_end(r);
}

void parse_no_report_device(LineReader *r) {
    report_device_set_missing();
    need_end(r);
}

void parse_kill_at(LineReader *r) {
    data_set_kill_at(
        need_number(r, "kill_at wants a data operation number, 1 or more:", 1, INT64_MAX));
    need_end(r);
}

// signal_at N SIGTERM|SIGINT
void parse_signal_at(LineReader *r) {
    const int64_t cycle =
        need_number(r, "signal_at wants the cycle whose sleep raises it, 1 or more:", 1, INT64_MAX);
    char name[kTokenBytes];
    if (!next_token(r, name, sizeof(name))) {
        refuse(&r->at, "signal_at wants SIGTERM or SIGINT:", "(missing)");
    }
    int number = 0;
    if (strcmp(name, "SIGTERM") == 0) {
        number = SIGTERM;
    } else if (strcmp(name, "SIGINT") == 0) {
        number = SIGINT;
    } else {
        refuse(&r->at, "signal_at wants SIGTERM or SIGINT:", name);
    }
    clock_set_signal(cycle, number);
    need_end(r);
}

void parse_unplug_at(LineReader *r) {
    nodes_set_unplug(need_number(
        r, "unplug_at wants the first cycle without the device, 1 or more:", 1, INT64_MAX));
    need_end(r);
}

void parse_replug_at(LineReader *r) {
    // The minimum is 2 because the earliest unplug cycle is 1 and the device must be away for at
    // least one cycle.
    nodes_set_replug(need_number(
        r, "replug_at wants the first cycle with the device back, 2 or more:", 2, INT64_MAX));
    need_end(r);
}

void parse_data_space(LineReader *r) {
    data_set_space(need_number(r, "data_space wants bytes, 0 or more:", 0, INT64_MAX));
    need_end(r);
}

// fail OP N ERRNO
void parse_fail(LineReader *r) {
    char op_name[kTokenBytes];
    if (!next_token(r, op_name, sizeof(op_name))) {
        refuse(&r->at, "fail wants OP N ERRNO:", "(missing)");
    }
    FaultRule rule;
    if (!fault_op_named(op_name, &rule.op)) {
        refuse(&r->at, "unknown fault operation", op_name);
    }
    rule.nth = need_number(r, "fail wants the call to fail, 1 or more, or 0 for every call:", 0,
                           INT64_MAX);
    char error_name[kTokenBytes];
    if (!next_token(r, error_name, sizeof(error_name))) {
        refuse(&r->at, "fail wants an errno name:", "(missing)");
    }
    // Zero stands for no match, which works because none of the listed errno values is zero.
    rule.error = 0;
    for (const ErrnoEntry &e : kErrnoNames) {
        if (strcmp(error_name, e.name) == 0) {
            rule.error = e.value;
        }
    }
    if (rule.error == 0) {
        refuse(&r->at, "unknown errno name", error_name);
    }
    // The line is checked to its end before the rule is added, so a rule with trailing words does
    // not enter the table.
    need_end(r);
    switch (fault_add(rule)) {
        case FaultAdded::kAdded:
            break;
        case FaultAdded::kNeverApplies:
            refuse(&r->at, "fail rule never applies: an earlier rule takes the same calls of",
                   op_name);
        case FaultAdded::kTableFull:
            refuse_beyond(&r->at, "more fail rules than the rig holds:", RIG_MAX_FAULTS, op_name);
    }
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
    {"replug_at", false, parse_replug_at},
    {"data_space", false, parse_data_space},
    {"stall_at", false, parse_stall_at},
};

void parse_conf_line(LineReader *r) {
    char key[kTokenBytes];
    if (!next_token(r, key, sizeof(key))) {
        return;  // blank or comment
    }
    int d = 0;
    // Stops at the matching entry, or at kDirCount when no name matches; that value must not be
    // used as an index.
    while (d < kDirCount && strcmp(key, kDirectives[d].name) != 0) {
        ++d;
    }
    if (d == kDirCount) {
        refuse(&r->at, "unknown directive", key);
    }
    // A second value would silently replace the first, so only directives marked repeatable may
    // come back.
    if (g_directive_line[d] != 0 && !kDirectives[d].repeatable) {
        refuse(&r->at, "directive given a second time", key);
    }
    // For a repeatable directive this keeps the last line that gave it.
    g_directive_line[d] = r->at.line;
    kDirectives[d].parse(r);
}

// A signal_at cycle must end: the process stops at the sleep that ends the
// stream's last cycle (the first sleep when there is no stream).
void check_signal_cycle() {
    // With a stream of 500 lines, signal_at 500 is accepted and 501 refused. The last cycle itself
    // is allowed because end_cycle raises the signal before it stops the process.
    const int64_t last_cycle = stream_length() > 0 ? stream_length() : 1;
    if (g_directive_line[kDirSignalAt] == 0 || clock_signal_cycle() <= last_cycle) {
        return;
    }
    const Place at = {RIG_CONF_FILE, g_directive_line[kDirSignalAt]};
    // Room for the longest int64_t, 19 digits and a sign, with its terminator.
    char shown[24];
    append_int(shown, sizeof(shown), 0, clock_signal_cycle());
    refuse_beyond(&at, "signal_at wants a cycle the stream reaches, 1 to", last_cycle, shown);
}

// A stream with time stamps sets the clock itself: start_ns, work_ns and
// stall_at would be lost.
void check_clock_directives() {
    if (!stream_stamped()) {
        return;
    }
    static const Directive kClockDirectives[] = {kDirStartNs, kDirWorkNs, kDirStallAt};
    for (const Directive d : kClockDirectives) {
        // Goes by whether the directive was given, not by its value, so even start_ns 0 is
        // refused.
        if (g_directive_line[d] != 0) {
            const Place at = {RIG_CONF_FILE, g_directive_line[d]};
            refuse(&at,
                   "has no use with a stream whose lines carry time stamps:", kDirectives[d].name);
        }
    }
}

// A device is plugged back in only after it was unplugged.
void check_replug_cycle() {
    // Runs after the whole file is read, so the two directives may stand in either order. With
    // unplug_at 10, replug_at 11 passes and 10 is refused.
    if (g_directive_line[kDirReplugAt] == 0 ||
        (g_directive_line[kDirUnplugAt] != 0 && nodes_replug_cycle() > nodes_unplug_cycle())) {
        return;
    }
    const Place at = {RIG_CONF_FILE, g_directive_line[kDirReplugAt]};
    char shown[24];
    append_int(shown, sizeof(shown), 0, nodes_replug_cycle());
    if (g_directive_line[kDirUnplugAt] == 0) {
        refuse(&at, "replug_at wants an unplug_at before it:", shown);
    }
    refuse(&at, "replug_at wants a cycle after unplug_at's:", shown);
}

}  // namespace

void load_conf() {
    const Place file = {RIG_CONF_FILE, 0};
    const int fd = open_rig_input(&file);
    if (fd < 0) {
        return;  // no rig.conf: every default
    }
    // Static, to keep 64 KiB off the stack.
    static char text[kConfBytes];
    size_t length = 0;
    for (;;) {
        char probe;
        // Once the buffer is full, a single byte is read into probe to tell a file that just fits
        // from a larger one: at exactly 65536 bytes the next read returns 0 and the file is
        // accepted, while one more byte leads to the refusal.
        const bool full = length == sizeof(text);
        const ssize_t n =
            real.read(fd, full ? &probe : text + length, full ? 1 : sizeof(text) - length);
        // An interrupted read has delivered nothing, so it is repeated with length unchanged.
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
        // A read may return less than asked for, so the loop goes on until one returns 0.
        length += static_cast<size_t>(n);
    }
    real.close(fd);
    // The text has no terminating zero, so its length must go along with it.
    for_each_line(text, length, RIG_CONF_FILE, parse_conf_line);
}

// Each check refuses on its own, so only the first conflict found is reported.
void check_conf_against_stream() {
    check_signal_cycle();
    check_clock_directives();
    check_replug_cycle();
}

}  // namespace rig

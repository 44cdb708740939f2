// The scripted input devices: each node's name query and its nine axis
// queries, until the device is unplugged; the nodes opened once it is plugged
// back in.
#include "rig_nodes.h"

#include <stdint.h>
#include <string.h>

#include "rig_clock.h"
#include "rig_oplog.h"
#include "rig_paths.h"
#include "rig_protocol.h"
#include "rig_real.h"
#include "rig_stream.h"
#include "rig_text.h"

namespace rig {

namespace {

constexpr int kMaxNodes = RIG_MAX_NODES;
constexpr size_t kFdNumberBytes = 24;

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
constexpr int32_t kAbsMinimum = -32768;  // what the query reports besides the value
constexpr int32_t kAbsMaximum = 32767;

// Axis codes in the order of a stream line's nine columns.
constexpr unsigned kAxisCodes[kAxes] = {0x00, 0x01, 0x02, 0x10, 0x11, 0x0a, 0x03, 0x04, 0x05};

struct NodeRole {
    NodeBehaviour behaviour;
    char name[RIG_NODE_NAME_BYTES];
};

static_assert(kMaxNodes <= INT8_MAX, "the descriptor table holds a node role");

NodeRole g_roles[kMaxNodes];
int g_role_count;
int g_opened;                     // roles are handed out in the order nodes are opened
int8_t g_fd_role[kMaxFds];        // of descriptors of nodes
int64_t g_fd_opened_at[kMaxFds];  // the cycle (0-based) each node descriptor was opened in
int64_t g_unplug_cycle;           // from this cycle (1-based) the nodes answer ENODEV; 0 = never
int64_t g_replug_cycle;           // from this cycle (1-based) new descriptors answer; 0 = never

// The device is gone for fd: unplugged, and fd is not one of the device
// plugged back in (whose descriptors are opened from the replug on).
bool unplugged(int fd) {
    if (g_unplug_cycle == 0 || clock_cycles() + 1 < g_unplug_cycle) {
        return false;
    }
    return g_replug_cycle == 0 || fd < 0 || fd >= kMaxFds ||
           g_fd_opened_at[fd] + 1 < g_replug_cycle;
}

}  // namespace

bool nodes_full() {
    return g_role_count == kMaxNodes;
}

void nodes_add(NodeBehaviour behaviour, const char *name) {
    NodeRole *role = &g_roles[g_role_count++];
    role->behaviour = behaviour;
    if (behaviour == kNodeNamed) {
        append(role->name, sizeof(role->name), 0, name);
    }
}

void nodes_set_unplug(int64_t cycle) {
    g_unplug_cycle = cycle;
}

int64_t nodes_unplug_cycle() {
    return g_unplug_cycle;
}

void nodes_set_replug(int64_t cycle) {
    g_replug_cycle = cycle;
}

int64_t nodes_replug_cycle() {
    return g_replug_cycle;
}

void nodes_new_scan() {
    g_opened = 0;
}

int node_take_role(bool *open_fails) {
    const int role = g_opened++;
    *open_fails = role < g_role_count && g_roles[role].behaviour == kNodeOpenFails;
    return role;
}

void node_opened(const char *path, int fd, int role) {
    oplog("open-node", basename_of(path), nullptr, fd);
    if (fd >= 0) {
        track_fd(fd, kFdNode);
        if (fd < kMaxFds) {
            g_fd_role[fd] = static_cast<int8_t>(role);
            g_fd_opened_at[fd] = clock_cycles();
        }
    }
}

int node_ioctl(int fd, unsigned long request, void *arg) {
    // An unplugged device's open descriptors answer nothing any more.
    if (unplugged(fd)) {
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
        const int role = g_fd_role[fd];
        if (role < 0 || role >= g_role_count || g_roles[role].behaviour != kNodeNamed) {
            errno = ENOTTY;
            return -1;
        }
        // The kernel copies the name with its NUL, cut to the requested length.
        const size_t n = strlen(g_roles[role].name) + 1;
        const size_t copied = n < size ? n : size;
        memcpy(arg, g_roles[role].name, copied);
        return static_cast<int>(copied);
    }
    if (nr >= kEvdevAbsNr && size == kAbsInfoBytes) {
        const unsigned code = nr - kEvdevAbsNr;
        for (int axis = 0; axis < kAxes; ++axis) {
            if (kAxisCodes[axis] != code) {
                continue;
            }
            const StreamLine *line = stream_line(clock_cycles());
            if (line == nullptr || (line->failing_axes & (1u << axis)) != 0) {
                errno = EIO;
                return -1;
            }
            int32_t info[6] = {line->values[axis], kAbsMinimum, kAbsMaximum, 0, 0, 0};
            memcpy(arg, info, sizeof(info));
            return 0;
        }
    }
    errno = EINVAL;
    return -1;
}

int node_close(int fd) {
    track_fd(fd, kFdNone);
    const int result = real.close(fd);
    char number[kFdNumberBytes];
    append_int(number, sizeof(number), 0, fd);
    oplog("close-node", number, nullptr, result);
    return result;
}

}  // namespace rig

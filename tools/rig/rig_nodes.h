// The scripted input devices: the nodes under "/dev/input", the name each one
// answers (in the order they are opened), the axis queries answered from the
// stream's line for the current cycle, and the device unplugged and plugged
// back in.
#ifndef KESTREL_TOOLS_RIG_RIG_NODES_H
#define KESTREL_TOOLS_RIG_RIG_NODES_H

#include <errno.h>
#include <stdint.h>

namespace rig {

enum NodeBehaviour { kNodeNamed = 0, kNodeNameFails, kNodeOpenFails };

// rig.conf's nodes: one role per name, in order.
bool nodes_full();
void nodes_add(NodeBehaviour behaviour, const char *name);

// rig.conf's unplug_at: from this cycle (1-based) on every query fails.
void nodes_set_unplug(int64_t cycle);
int64_t nodes_unplug_cycle();
// rig.conf's replug_at: from this cycle (1-based) on nodes opened answer again.
void nodes_set_replug(int64_t cycle);
int64_t nodes_replug_cycle();

// "/dev/input" itself was opened: a scan begins, and the nodes it opens take
// the roles from the first again.
void nodes_new_scan();

// The role of the next node opened; *open_fails when its open is to fail.
int node_take_role(bool *open_fails);
// Logs the open of path as fd (or its failure) and gives fd its role.
void node_opened(const char *path, int fd, int role);

// An open of the node at path (target: its place in the rig directory);
// open_real(target) performs the real call.
template <typename OpenReal>
int node_open(const char *path, const char *target, OpenReal open_real) {
    bool open_fails = false;
    const int role = node_take_role(&open_fails);
    int fd = -1;
    if (open_fails) {
        errno = EACCES;
    } else {
        fd = open_real(target);
    }
    node_opened(path, fd, role);
    return fd;
}

// The evdev queries on a node's descriptor.
int node_ioctl(int fd, unsigned long request, void *arg);
int node_close(int fd);

}  // namespace rig

#endif  // KESTREL_TOOLS_RIG_RIG_NODES_H

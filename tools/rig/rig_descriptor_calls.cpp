// The descriptor calls (close, read, write, fsync, ioctl): each goes to what
// the descriptor stands for, an input node, the report device or a data file;
// any other descriptor is passed to the real call.
#include <stdarg.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "rig_data_files.h"
#include "rig_nodes.h"
#include "rig_paths.h"
#include "rig_real.h"
#include "rig_report_device.h"
#include "rig_session.h"

using rig::real;

extern "C" {

RIG_INTERPOSED int close(int fd) {
    rig::rig_init();
    switch (rig::fd_kind(fd)) {
        case rig::kFdNone:
            break;
        case rig::kFdReport:
            return rig::report_device_close(fd);
        case rig::kFdNode:
            return rig::node_close(fd);
        case rig::kFdData:
            return rig::data_close(fd);
    }
    return real.close(fd);
}

RIG_INTERPOSED ssize_t read(int fd, void *data, size_t length) {
    rig::rig_init();
    if (rig::fd_kind(fd) != rig::kFdData) {
        return real.read(fd, data, length);
    }
    return rig::data_read(fd, data, length);
}

RIG_INTERPOSED ssize_t write(int fd, const void *data, size_t length) {
    rig::rig_init();
    if (rig::fd_kind(fd) != rig::kFdData) {
        return real.write(fd, data, length);
    }
    return rig::data_write(fd, data, length);
}

RIG_INTERPOSED int fsync(int fd) {
    rig::rig_init();
    if (rig::fd_kind(fd) != rig::kFdData) {
        return real.fsync(fd);
    }
    return rig::data_fsync(fd);
}

RIG_INTERPOSED int ioctl(int fd, unsigned long request, ...) {
    va_list args;
    va_start(args, request);
    void *arg = va_arg(args, void *);
    va_end(args);
    rig::rig_init();
    switch (rig::fd_kind(fd)) {
        case rig::kFdNode:
            return rig::node_ioctl(fd, request, arg);
        case rig::kFdReport:
            return rig::report_device_ioctl(request, arg);
        case rig::kFdNone:
        case rig::kFdData:
            break;
    }
    return real.ioctl(fd, request, arg);
}

}  // extern "C"

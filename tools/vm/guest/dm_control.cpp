/*
 * Builds each device-mapper request in a zeroed buffer, header first and payload right behind it,
 * and sends it over a control descriptor opened for that one ioctl. Creating a device takes three
 * requests in order: create, load the table, resume. The kernel answers in the same buffer, so a
 * result must be read before the buffer is started again.
 */
#include "dm_control.h"

#include <errno.h>
#include <fcntl.h>
#include <linux/dm-ioctl.h>
#include <linux/fs.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace {

constexpr char kControlPath[] = "/dev/mapper/control";
constexpr size_t kBufferBytes = 16384;  // the request header, a target and its parameters
constexpr unsigned kSectorShift = 9;

struct Request {
    // The header and the structs placed behind it hold 64-bit fields, hence the alignment.
    alignas(8) char bytes[kBufferBytes];
};

dm_ioctl *start(Request *r, const char *name) {
    memset(r->bytes, 0, sizeof(r->bytes));
    dm_ioctl *io = reinterpret_cast<dm_ioctl *>(r->bytes);
    // The kernel refuses another major or a minor above its own, so minor 0 suits any kernel of
    // this major.
    io->version[0] = DM_VERSION_MAJOR;
    io->version[1] = 0;
    io->version[2] = 0;
    io->data_size = sizeof(r->bytes);
    io->data_start = sizeof(dm_ioctl);
    // The zeroed buffer keeps the last byte NUL; a longer name is cut.
    strncpy(io->name, name, sizeof(io->name) - 1);
    return io;
}

int call(unsigned long request, Request *r, const char *what, std::string *error) {
    const int fd = open(kControlPath, O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        *error = std::string(kControlPath) + ": " + strerror(errno);
        return -1;
    }
    const int result = ioctl(fd, request, r->bytes);
    // Saved first because close() may overwrite errno.
    const int saved = errno;
    close(fd);
    if (result != 0) {
        *error = std::string(what) + ": " + strerror(saved);
        return -1;
    }
    return 0;
}

}  // namespace

int dm_create(const char *name, const char *type, uint64_t sectors, const char *params,
              std::string *node, std::string *error) {
    Request r;
    dm_ioctl *io = start(&r, name);
    if (call(DM_DEV_CREATE, &r, "DM_DEV_CREATE", error) != 0) {
        return -1;
    }
    // Taken now, since the next start() zeroes the answer.
    const uint64_t dev = io->dev;
    io = start(&r, name);
    io->target_count = 1;
    dm_target_spec *target = reinterpret_cast<dm_target_spec *>(r.bytes + sizeof(dm_ioctl));
    target->sector_start = 0;
    target->length = sectors;
    strncpy(target->target_type, type, sizeof(target->target_type) - 1);
    char *text = reinterpret_cast<char *>(target + 1);
    // 16384 - 312 - 40 leaves 16032 bytes, so up to 16031 characters and the NUL.
    const size_t room = sizeof(r.bytes) - sizeof(dm_ioctl) - sizeof(dm_target_spec);
    if (strlen(params) + 1 > room) {
        *error = "table parameters too long";
        return -1;
    }
    strcpy(text, params);
    // Offset to a following target; this table has just one.
    target->next = 0;
    if (call(DM_TABLE_LOAD, &r, "DM_TABLE_LOAD", error) != 0) {
        // A separate string, so the cleanup cannot replace the load's message in *error.
        std::string ignored;
        dm_remove(name, &ignored);
        return -1;
    }
    start(&r, name);  // flags 0: resume, which makes the loaded table live
    if (call(DM_DEV_SUSPEND, &r, "DM_DEV_SUSPEND (resume)", error) != 0) {
        std::string ignored;
        dm_remove(name, &ignored);
        return -1;
    }
    *node = "/dev/dm-" + std::to_string(minor(static_cast<dev_t>(dev)));
    return 0;
}

int dm_message(const char *name, const char *text, std::string *error) {
    Request r;
    start(&r, name);
    dm_target_msg *msg = reinterpret_cast<dm_target_msg *>(r.bytes + sizeof(dm_ioctl));
    msg->sector = 0;
    const size_t room = sizeof(r.bytes) - sizeof(dm_ioctl) - sizeof(dm_target_msg);
    if (strlen(text) + 1 > room) {
        *error = "message too long";
        return -1;
    }
    strcpy(msg->message, text);
    return call(DM_TARGET_MSG, &r, "DM_TARGET_MSG", error);
}

int dm_remove(const char *name, std::string *error) {
    Request r;
    start(&r, name);
    return call(DM_DEV_REMOVE, &r, "DM_DEV_REMOVE", error);
}

int64_t dm_device_sectors(const char *path) {
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return -1;
    }
    uint64_t bytes = 0;
    const int result = ioctl(fd, BLKGETSIZE64, &bytes);
    close(fd);
    // Shifting by 9 divides by 512: 1048576 bytes give 2048 sectors.
    return result == 0 ? static_cast<int64_t>(bytes >> kSectorShift) : -1;
}

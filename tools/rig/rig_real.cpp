// The real functions behind the calls the rig interposes, found with
// dlsym(RTLD_NEXT).
#include "rig_real.h"

#include <dlfcn.h>
#include <errno.h>
#include <unistd.h>

namespace rig {

// Looks up the next definition of a fixed list of C library and log functions, and keeps the
// addresses in one global table. resolve_real() has to fill that table before write_fully() or
// other code calls through it.
RealFunctions real;

namespace {

// F is deduced from the slot, so the address takes that field's own pointer type; a name dlsym
// cannot find leaves null.
template <typename F>
void resolve(F *slot, const char *name) {
    *slot = reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

}  // namespace

void resolve_real() {
    RealFunctions *r = &real;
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

void write_fully(int fd, const void *data, size_t length) {
    const char *p = static_cast<const char *>(data);
    while (length > 0) {
        const ssize_t n = real.write(fd, p, length);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        // Zero ends the loop too, since a write that takes nothing would otherwise be repeated
        // forever.
        if (n <= 0) {
            return;
        }
        // After a short write only the rest is sent: 60 of 100 bytes taken leaves 40 for the next
        // pass.
        p += n;
        length -= static_cast<size_t>(n);
    }
}

}  // namespace rig

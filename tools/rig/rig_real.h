// The real functions behind the calls the rig interposes, reached through
// dlsym(RTLD_NEXT) (the allocator's are the allocation counter's own).
#ifndef KESTREL_TOOLS_RIG_RIG_REAL_H
#define KESTREL_TOOLS_RIG_RIG_REAL_H

#include <dirent.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <time.h>

// The interposed calls are the library's only exported symbols (it is built
// with hidden visibility): nothing else of the rig can stand in for a name of
// the program's own.
#define RIG_INTERPOSED __attribute__((visibility("default")))

namespace rig {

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
    int (*android_log_write)(int, const char *, const char *);  // null: liblog not loaded
};

// Null until resolve_real() has run (the rig's start does it first).
extern RealFunctions real;

void resolve_real();

// Writes all of data with the real write (retrying after EINTR); gives up
// silently on an error: the rig's own records are best effort.
void write_fully(int fd, const void *data, size_t length);

}  // namespace rig

#endif  // KESTREL_TOOLS_RIG_RIG_REAL_H

// vm_selinux: what the platform's init and ueventd do with SELinux labels and
// domains, for the emulated machine's selinux scenario, which has neither:
//
//   vm_selinux label LIST
//       each line "PATH CONTEXT" of LIST: PATH (not followed if a link) gets
//       the label CONTEXT (the security.selinux attribute), as restorecon and
//       ueventd label what they make; a PATH that does not exist is skipped
//   vm_selinux mkdir PATH MODE UID GID CONTEXT
//       init's mkdir: the directory created with the label its file contexts
//       give it (CONTEXT as the creation context), then its owner and mode;
//       one that exists keeps its label and gets owner and mode
//   vm_selinux run CONTEXT UID GIDS PROGRAM ARGS...
//       starts PROGRAM as init starts a service: stdin, stdout and stderr on
//       /dev/null, every other descriptor closed, the groups GIDS (a comma
//       list; the first is the group), the user UID, and CONTEXT ("-": none)
//       as the domain PROGRAM runs in (setexeccon); "-" for UID keeps the ids
//
// Exits 1 with a message on the first failure.
#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <vector>

namespace {

constexpr char kLabelAttribute[] = "security.selinux";
constexpr char kExecContext[] = "/proc/self/attr/exec";
constexpr char kCreateContext[] = "/proc/self/attr/fscreate";
constexpr char kNull[] = "/dev/null";
constexpr int kMaxDescriptors = 1024;
constexpr int kLineBytes = 512;

int fail(const char *what, const char *detail) {
    fprintf(stderr, "vm_selinux: %s %s: %s\n", what, detail, strerror(errno));
    return 1;
}

// Writes a context to one of the process's attribute files; "-" writes nothing.
bool set_context(const char *file, const char *context) {
    if (strcmp(context, "-") == 0) {
        return true;
    }
    int fd = open(file, O_WRONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    size_t length = strlen(context);
    bool written = write(fd, context, length) == static_cast<ssize_t>(length);
    close(fd);
    return written;
}

int label(const char *list) {
    FILE *f = fopen(list, "r");
    if (f == nullptr) {
        return fail("open", list);
    }
    char line[kLineBytes];
    while (fgets(line, sizeof line, f) != nullptr) {
        char path[kLineBytes];
        char context[kLineBytes];
        if (sscanf(line, "%511s %511s", path, context) != 2) {
            continue;
        }
        struct stat st;
        if (lstat(path, &st) != 0) {
            continue;
        }
        if (lsetxattr(path, kLabelAttribute, context, strlen(context) + 1, 0) != 0) {
            fclose(f);
            return fail("label", path);
        }
    }
    fclose(f);
    return 0;
}

int make_dir(char **argv) {
    const char *path = argv[0];
    mode_t mode = static_cast<mode_t>(strtol(argv[1], nullptr, 8));
    uid_t uid = static_cast<uid_t>(atoi(argv[2]));
    gid_t gid = static_cast<gid_t>(atoi(argv[3]));
    if (!set_context(kCreateContext, argv[4])) {
        return fail("setfscreatecon", argv[4]);
    }
    if (mkdir(path, mode) != 0 && errno != EEXIST) {
        return fail("mkdir", path);
    }
    // What follows is not created: an empty context resets the creation one.
    set_context(kCreateContext, "");
    if (chown(path, uid, gid) != 0) {
        return fail("chown", path);
    }
    if (chmod(path, mode) != 0) {
        return fail("chmod", path);
    }
    return 0;
}

int run(char **argv) {
    const char *context = argv[0];
    int null = open(kNull, O_RDWR);
    if (null < 0) {
        return fail("open", kNull);
    }
    for (int fd = 0; fd < 3; ++fd) {
        dup2(null, fd);
    }
    for (int fd = 3; fd < kMaxDescriptors; ++fd) {
        close(fd);
    }
    // Before the user changes: the attribute file is the process's own.
    if (!set_context(kExecContext, context)) {
        return fail("setexeccon", context);
    }
    if (strcmp(argv[1], "-") != 0) {
        std::vector<gid_t> groups;
        char *list = argv[2];
        for (char *word = strtok(list, ","); word != nullptr; word = strtok(nullptr, ",")) {
            groups.push_back(static_cast<gid_t>(atoi(word)));
        }
        if (groups.empty() || setgroups(groups.size(), groups.data()) != 0 ||
            setgid(groups[0]) != 0) {
            return fail("setgroups", argv[2]);
        }
        if (setuid(static_cast<uid_t>(atoi(argv[1]))) != 0) {
            return fail("setuid", argv[1]);
        }
    }
    execv(argv[3], argv + 3);
    return fail("exec", argv[3]);
}

}  // namespace

int main(int argc, char **argv) {
    if (argc == 3 && strcmp(argv[1], "label") == 0) {
        return label(argv[2]);
    }
    if (argc == 7 && strcmp(argv[1], "mkdir") == 0) {
        return make_dir(argv + 2);
    }
    if (argc >= 6 && strcmp(argv[1], "run") == 0) {
        return run(argv + 2);
    }
    fprintf(stderr,
            "usage: vm_selinux label LIST | mkdir PATH MODE UID GID CONTEXT | "
            "run CONTEXT UID GIDS PROGRAM ARGS...\n");
    return 2;
}

#include "planted_saves.h"

#include <fcntl.h>
#include <unistd.h>

#include <string>

namespace {

constexpr char kDataDir[] = "/data/sensor";
constexpr mode_t kFileMode = 0666;
// Between the truncation and the write of the in-place save: a thread
// descheduled there, long enough for another process's sync (or the file
// system's periodic commit) to make the truncation durable on its own.
constexpr useconds_t kTruncateGapUs = 100000;

int sync_dir() {
    const int fd = open(kDataDir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        return -1;
    }
    const int synced = fsync(fd);
    close(fd);
    return synced;
}

// Writes data to a new descriptor of path opened with flags, fsynced when asked.
int write_file(const char *path, int flags, const void *data, size_t length, bool sync) {
    const int fd = open(path, flags | O_WRONLY | O_CLOEXEC, kFileMode);
    if (fd < 0) {
        return -1;
    }
    if (flags & O_TRUNC) {
        usleep(kTruncateGapUs);
    }
    bool ok = write(fd, data, length) == static_cast<ssize_t>(length);
    if (ok && sync) {
        ok = fsync(fd) == 0;
    }
    ok = close(fd) == 0 && ok;
    return ok ? 0 : -1;
}

}  // namespace

int planted_save(PlantedSave fault, const char *path, const void *data, size_t length) {
    if (fault == PLANTED_IN_PLACE_FSYNC) {
        if (write_file(path, O_CREAT | O_TRUNC, data, length, true) != 0) {
            return -1;
        }
        return sync_dir();
    }
    const std::string temp = std::string(path) + ".tmp";
    unlink(temp.c_str());
    const bool sync_file = fault != PLANTED_NO_FILE_FSYNC;
    if (write_file(temp.c_str(), O_CREAT | O_EXCL, data, length, sync_file) != 0 ||
        rename(temp.c_str(), path) != 0) {
        return -1;
    }
    return fault == PLANTED_NO_DIR_FSYNC ? 0 : sync_dir();
}

#include "data_files.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "daemon_log.h"
#include "data_paths.h"
#include "platform_log.h"

namespace {

constexpr mode_t kDirMode = 0777;   // the creation mask applies
constexpr mode_t kFileMode = 0666;  // the creation mask applies
constexpr char kCalibrationFormat[] = "%d\n%d\n%d\n%d\n";
constexpr int kCalibrationValues = 4;
constexpr size_t kCalibrationTextBytes = 64;  // four "%d\n" of at most 12 bytes each
constexpr size_t kReadChunkBytes = 64;        // the calibration file is read in pieces this big
constexpr int kDecimalBase = 10;
// Logged once by a save that fails after its file was opened.
constexpr char kWriteError[] = "Write error";

// Every open here: no descriptor leaks into a child, and no open blocks on a
// FIFO or follows a link planted in place of one of the daemon's own files.
constexpr int kReadFlags = O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK;
// A fresh file: fails if anything at all, a dangling link included, has the name.
constexpr int kCreateFlags = O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW;
constexpr int kDirFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;

// What opening a file for reading found.
enum OpenResult { kOpened, kMissing, kUnusable };

// Opens path for reading if it is a regular file. kMissing only when nothing
// has the name; a link, a FIFO, a directory or a failing open give kUnusable.
OpenResult open_regular(const char *path, int *fd) {
    *fd = open_data_file(path, nullptr);
    if (*fd >= 0) {
        return kOpened;
    }
    return errno == ENOENT ? kMissing : kUnusable;
}

// Makes the names in dir durable (a creation, a rename). 0 or -1.
int sync_dir(const char *dir) {
    const int fd = open(dir, kDirFlags);
    if (fd < 0) {
        return -1;
    }
    const int synced = fsync(fd);
    const int closed = close(fd);
    return synced == 0 && closed == 0 ? 0 : -1;
}

// Reads as much as is there, resuming after interrupts. The byte count, or -1.
ssize_t read_some(int fd, void *data, size_t length) {
    for (;;) {
        const ssize_t n = read(fd, data, length);
        if (n >= 0 || errno != EINTR) {
            return n;
        }
    }
}

// Writes all bytes, resuming after interrupts and partial writes.
bool write_all(int fd, const void *data, size_t length) {
    const char *p = static_cast<const char *>(data);
    while (length > 0) {
        const ssize_t n = write(fd, p, length);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        p += n;
        length -= static_cast<size_t>(n);
    }
    return true;
}

// The new content goes to a freshly created temp_path (whatever had that name
// is removed first), is fsynced, renamed over path, and the directory is
// fsynced: a crash at any point leaves path with the old or the new content,
// and a save that returned 0 survives a power cut.
int replace_file(const char *temp_path, const char *path, const void *data, size_t length) {
    unlink(temp_path);  // a stale file, FIFO or link from before; usually nothing
    const int fd = open(temp_path, kCreateFlags, kFileMode);
    if (fd < 0) {
        __android_log_print(ANDROID_LOG_ERROR, DAEMON_LOG_TAG, "Open error");
        return -1;
    }
    bool ok = write_all(fd, data, length);
    if (ok && fsync(fd) != 0) {
        ok = false;
    }
    if (close(fd) != 0) {
        ok = false;
    }
    const bool renamed = ok && rename(temp_path, path) == 0;
    ok = renamed && sync_dir(kDataDir) == 0;
    if (!ok) {
        if (!renamed) {
            unlink(temp_path);
        }
        __android_log_print(ANDROID_LOG_ERROR, DAEMON_LOG_TAG, kWriteError);
        return -1;
    }
    return 0;
}

// Creates an empty file with the daemon's permission bits and makes its name
// durable; an existing name is left alone.
void create_empty(const char *path) {
    const int fd = open(path, kCreateFlags, kFileMode);
    if (fd >= 0) {
        close(fd);
        sync_dir(kDataDir);
    }
}

// The calibration text, one byte at a time, without stdio: from the file fd,
// or from text in memory when text is set.
struct TextReader {
    int fd;
    bool failed;  // a read failed: the content is unknown
    size_t at;
    size_t length;
    char chunk[kReadChunkBytes];
    const char *text;
    size_t text_length;
    size_t taken;  // calls of next_byte so far: the offset of the byte after the last one
};

// The next byte, or -1 at the end of the file or after a failed read.
int next_byte(TextReader *r) {
    ++r->taken;
    if (r->text != nullptr) {
        return r->at < r->text_length ? static_cast<unsigned char>(r->text[r->at++]) : -1;
    }
    if (r->at == r->length) {
        if (r->failed) {
            return -1;
        }
        const ssize_t n = read_some(r->fd, r->chunk, sizeof(r->chunk));
        if (n <= 0) {
            r->failed = n < 0;
            r->length = 0;
            r->at = 0;
            return -1;
        }
        r->length = static_cast<size_t>(n);
        r->at = 0;
    }
    return static_cast<unsigned char>(r->chunk[r->at++]);
}

bool is_blank(int c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool is_digit(int c) {
    return c >= '0' && c <= '9';
}

// Reads up to count decimal integers as the format "%d\n%d\n%d\n%d\n" does:
// blanks (any run, or none) before each number, an optional sign, digits.
// A number outside the int32 range ends the reading like a non-number does.
// The converted numbers are stored, the others left as they were.
CalibrationParse parse_integers(TextReader *r, int32_t *const *out, int count) {
    // The offset of the byte in c; one past the end when c is -1.
    const auto offset_of_c = [r] { return r->taken - 1; };
    int c = next_byte(r);
    for (int i = 0; i < count; ++i) {
        while (is_blank(c)) {
            c = next_byte(r);
        }
        const size_t start = offset_of_c();
        const bool negative = c == '-';
        if (c == '-' || c == '+') {
            c = next_byte(r);
        }
        if (!is_digit(c)) {
            return {i, c < 0 ? CALIBRATION_STOP_END : CALIBRATION_STOP_NOT_A_NUMBER, offset_of_c()};
        }
        // Magnitude in int64, stopped just past the largest int32 magnitude.
        const int64_t limit = negative ? -static_cast<int64_t>(INT32_MIN) : INT32_MAX;
        int64_t magnitude = 0;
        while (is_digit(c)) {
            if (magnitude <= limit) {
                magnitude = magnitude * kDecimalBase + (c - '0');
            }
            c = next_byte(r);
        }
        if (magnitude > limit) {
            return {i, CALIBRATION_STOP_BEYOND_INT32, start};
        }
        *out[i] = static_cast<int32_t>(negative ? -magnitude : magnitude);
    }
    return {count, CALIBRATION_STOP_FOUR, offset_of_c()};
}

}  // namespace

int open_data_file(const char *path, unsigned *type) {
    const int fd = open(path, kReadFlags);
    if (fd < 0) {
        return -1;
    }
    struct stat st;
    const bool stated = fstat(fd, &st) == 0;
    const int error = stated ? EINVAL : errno;
    if (!stated || !S_ISREG(st.st_mode)) {
        close(fd);
        if (stated && type != nullptr) {
            *type = st.st_mode & S_IFMT;
        }
        errno = error;
        return -1;
    }
    return fd;
}

CalibrationParse parse_calibration_text(const char *text, size_t length, int32_t values[4]) {
    TextReader reader = {-1, false, 0, 0, {}, text, length, 0};
    int32_t *const out[kCalibrationValues] = {&values[0], &values[1], &values[2], &values[3]};
    return parse_integers(&reader, out, kCalibrationValues);
}

int load_calibration(int32_t *x, int32_t *y, int32_t *z, int32_t *level) {
    if (access(kDataDir, F_OK) != 0) {
        if (mkdir(kDataDir, kDirMode) == 0) {
            sync_dir(kDataParentDir);
        } else if (errno != EEXIST) {
            return -1;
        }
    }
    int fd;
    const OpenResult opened = open_regular(kCalibrationPath, &fd);
    if (opened == kMissing) {
        create_empty(kCalibrationPath);
        return -1;
    }
    if (opened == kUnusable) {
        return CALIBRATION_UNREADABLE;
    }
    TextReader reader = {fd, false, 0, 0, {}, nullptr, 0, 0};
    int32_t *const values[kCalibrationValues] = {x, y, z, level};
    const int converted = parse_integers(&reader, values, kCalibrationValues).converted;
    close(fd);
    if (reader.failed) {
        return CALIBRATION_UNREADABLE;
    }
    return converted == kCalibrationValues ? 0 : -1;
}

int save_calibration(int32_t x, int32_t y, int32_t z, int32_t level) {
    char text[kCalibrationTextBytes];
    const int n = snprintf(text, sizeof(text), kCalibrationFormat, x, y, z, level);
    if (n < 0 || static_cast<size_t>(n) >= sizeof(text)) {
        return -1;
    }
    return replace_file(kCalibrationTempPath, kCalibrationPath, text, static_cast<size_t>(n));
}

int load_fusion_state(void *buffer, size_t length) {
    // The import must never see stale bytes beyond a short file.
    memset(buffer, 0, length);
    int fd;
    const OpenResult opened = open_regular(kFusionStatePath, &fd);
    if (opened == kMissing) {
        create_empty(kFusionStatePath);
        return -1;
    }
    if (opened == kUnusable) {
        return -1;
    }
    char *p = static_cast<char *>(buffer);
    size_t done = 0;
    bool failed = false;
    while (done < length) {
        const ssize_t n = read_some(fd, p + done, length - done);
        if (n <= 0) {
            failed = n < 0;
            break;
        }
        done += static_cast<size_t>(n);
    }
    close(fd);
    if (failed) {
        // Whatever arrived before the failure is not imported either.
        memset(buffer, 0, length);
        return -1;
    }
    return 0;
}

int save_fusion_state(const void *buffer, size_t length) {
    return replace_file(kFusionStateTempPath, kFusionStatePath, buffer, length);
}

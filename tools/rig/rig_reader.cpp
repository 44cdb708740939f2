// Reading the rig's input files: regular files only, words and numbers.
#include "rig_reader.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>

#include "rig_session.h"

namespace rig {

namespace {

bool is_blank(char c) {
    return c == ' ' || c == '\t' || c == '\r';
}

// What a file of the rig directory is when it is not a regular file.
const char *file_type_name(mode_t mode) {
    if (S_ISFIFO(mode)) {
        return "FIFO or pipe";
    }
    if (S_ISCHR(mode)) {
        return "character device";
    }
    if (S_ISDIR(mode)) {
        return "directory";
    }
    if (S_ISBLK(mode)) {
        return "block device";
    }
    return S_ISSOCK(mode) ? "socket" : "file of another type";
}

}  // namespace

// A FIFO, a pipe or a device (a link to /dev/zero) would block the run, or read
// as empty and let it pass on nothing: only a regular file is read. The open
// does not wait for a FIFO's writer.
int open_rig_input(const Place *file) {
    const int fd = open_rig_file(file->file, O_RDONLY | O_NONBLOCK);
    if (fd < 0) {
        if (errno == ENOENT) {
            return -1;
        }
        refuse(file, "cannot be opened", nullptr);
    }
    struct stat st;
    if (fstat(fd, &st) != 0) {
        refuse(file, "cannot be read", nullptr);
    }
    if (!S_ISREG(st.st_mode)) {
        refuse(file, "is not a regular file but a", file_type_name(st.st_mode));
    }
    return fd;
}

bool next_token(LineReader *r, char *out, size_t size) {
    while (r->p < r->end && is_blank(*r->p)) {
        ++r->p;
    }
    if (r->p == r->end || *r->p == '#') {
        r->p = r->end;
        out[0] = '\0';
        return false;
    }
    size_t n = 0;
    while (r->p < r->end && !is_blank(*r->p)) {
        if (*r->p == '\0') {
            out[n] = '\0';
            refuse(&r->at, "NUL byte in a word after", out);
        }
        if (n + 1 == size) {
            out[n] = '\0';
            refuse_beyond(&r->at,
                          "word longer than the rig reads, bytes:", static_cast<int64_t>(size - 1),
                          out);
        }
        out[n++] = *r->p++;
    }
    out[n] = '\0';
    return true;
}

void need_end(LineReader *r) {
    char extra[kTokenBytes];
    if (next_token(r, extra, sizeof(extra))) {
        refuse(&r->at, "unexpected word after the end of the line", extra);
    }
}

bool parse_decimal(const char *text, int64_t min, int64_t max, int64_t *out) {
    const bool negative = *text == '-';
    const char *p = negative ? text + 1 : text;
    // The magnitude the sign allows (|INT64_MIN| fits in uint64_t).
    const uint64_t limit =
        negative ? (min < 0 ? static_cast<uint64_t>(0) - static_cast<uint64_t>(min) : 0)
                 : (max > 0 ? static_cast<uint64_t>(max) : 0);
    if (*p == '\0') {
        return false;
    }
    uint64_t magnitude = 0;
    for (; *p != '\0'; ++p) {
        if (*p < '0' || *p > '9') {
            return false;
        }
        const uint64_t digit = static_cast<uint64_t>(*p - '0');
        if (magnitude > limit / 10 || (magnitude == limit / 10 && digit > limit % 10)) {
            return false;
        }
        magnitude = magnitude * 10 + digit;
    }
    const int64_t value = !negative        ? static_cast<int64_t>(magnitude)
                          : magnitude == 0 ? 0
                                           : -static_cast<int64_t>(magnitude - 1) - 1;
    if (value < min || value > max) {
        return false;
    }
    *out = value;
    return true;
}

int64_t need_number(LineReader *r, const char *what, int64_t min, int64_t max) {
    char token[kTokenBytes];
    if (!next_token(r, token, sizeof(token))) {
        refuse(&r->at, what, "(missing)");
    }
    int64_t value = 0;
    if (!parse_decimal(token, min, max, &value)) {
        refuse(&r->at, what, token);
    }
    return value;
}

}  // namespace rig

// Socket transport: one frame out, one frame back, per connection.
#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "wire.h"

namespace android {

namespace {

constexpr size_t kRequestHeaderBytes = 12;  // handle, code, flags
constexpr size_t kReplyHeaderBytes = 4;     // status

// send may accept only part of the data, so the loop continues from where it stopped. MSG_NOSIGNAL
// turns a closed peer into an error return instead of a SIGPIPE that would end the process.
bool write_all(int fd, const uint8_t *data, size_t size) {
    while (size > 0) {
        const ssize_t n = send(fd, data, size, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

// End of stream before size bytes counts as failure, and the buffer may then be partly filled. A
// size of 0 succeeds without reading.
bool read_all(int fd, uint8_t *data, size_t size) {
    while (size > 0) {
        const ssize_t n = read(fd, data, size);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

}  // namespace

// An empty variable counts as unset. The result may point into the environment, so callers that
// keep the path need their own copy.
const char *binder_socket_path() {
    const char *path = getenv(kSocketPathEnv);
    return path != nullptr && path[0] != '\0' ? path : kDefaultSocketPath;
}

// Returns a connected descriptor that the caller must close, or a negative errno value.
int binder_connect(const char *path) {
    sockaddr_un addr;
    memset(&addr, 0, sizeof addr);
    addr.sun_family = AF_UNIX;
    // Uses >= to leave room for the terminator; the strcpy below depends on this check.
    if (strlen(path) >= sizeof addr.sun_path) {
        return -ENAMETOOLONG;
    }
    strcpy(addr.sun_path, path);
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return -errno;
    }
    int rc;
    do {
        rc = connect(fd, reinterpret_cast<const sockaddr *>(&addr), sizeof addr);
    } while (rc < 0 && errno == EINTR);
    if (rc < 0) {
        // Saved first because close may overwrite errno.
        const int err = errno;
        close(fd);
        return -err;
    }
    return fd;
}

// Low byte first whatever the host's byte order: 300 is stored as 2C 01 00 00.
void binder_put_word(std::vector<uint8_t> *out, uint32_t word) {
    out->push_back(static_cast<uint8_t>(word));
    out->push_back(static_cast<uint8_t>(word >> 8));
    out->push_back(static_cast<uint8_t>(word >> 16));
    out->push_back(static_cast<uint8_t>(word >> 24));
}

uint32_t binder_get_word(const uint8_t *in) {
    return static_cast<uint32_t>(in[0]) | static_cast<uint32_t>(in[1]) << 8 |
           static_cast<uint32_t>(in[2]) << 16 | static_cast<uint32_t>(in[3]) << 24;
}

// The length prefix does not count its own four bytes. The limit is tested before anything is
// sent, so an oversized frame leaves the stream untouched.
bool binder_send_frame(int fd, const std::vector<uint8_t> &frame) {
    if (frame.size() > kMaxFrameBytes) {
        return false;
    }
    std::vector<uint8_t> length;
    binder_put_word(&length, static_cast<uint32_t>(frame.size()));
    return write_all(fd, length.data(), length.size()) && write_all(fd, frame.data(), frame.size());
}

bool binder_recv_frame(int fd, std::vector<uint8_t> *frame) {
    uint8_t length[4];
    if (!read_all(fd, length, sizeof length)) {
        return false;
    }
    const uint32_t size = binder_get_word(length);
    // Checked before the resize, so the length a peer sends cannot force an allocation above the
    // limit.
    if (size > kMaxFrameBytes) {
        return false;
    }
    frame->resize(size);
    return read_all(fd, frame->data(), size);
}

status_t binder_call(const char *path, uint32_t handle, uint32_t code, const Parcel &data,
                     Parcel *reply, uint32_t flags) {
    // Clearing first means that every failure below leaves reply empty. It also means data and
    // reply must be different parcels, or the request body would be lost.
    ParcelWire::set_bytes(reply, nullptr, 0);
    const std::vector<uint8_t> &body = ParcelWire::bytes(data);
    std::vector<uint8_t> frame;
    frame.reserve(kRequestHeaderBytes + body.size());
    binder_put_word(&frame, handle);
    binder_put_word(&frame, code);
    binder_put_word(&frame, flags);
    frame.insert(frame.end(), body.begin(), body.end());

    const int fd = binder_connect(path);
    if (fd < 0) {
        return fd;
    }
    std::vector<uint8_t> answer;
    const bool sent = binder_send_frame(fd, frame);
    const bool received = sent && binder_recv_frame(fd, &answer);
    // The connection serves a single exchange and is closed here, ahead of the checks, so no
    // return below can leak it.
    close(fd);
    if (!sent) {
        return -EPIPE;
    }
    if (!received || answer.size() < kReplyHeaderBytes) {
        return -EPROTO;
    }
    // The body is handed over even when the status is nonzero, so a filled reply does not by
    // itself mean success.
    ParcelWire::set_bytes(reply, answer.data() + kReplyHeaderBytes,
                          answer.size() - kReplyHeaderBytes);
    return static_cast<status_t>(binder_get_word(answer.data()));
}

}  // namespace android

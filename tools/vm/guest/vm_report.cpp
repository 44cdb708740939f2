// vm_report: the emulated machine's report driver, a CUSE character device
// "/dev/sensor_report" that accepts exactly SENSOR_IOCTL_REPORT with its 68-byte
// record and keeps every record with its arrival time.
//
//   vm_report [--step STEP ACK] [--counts COUNTS] OUT
//
// OUT receives one kRecordBytes record per accepted report: the CLOCK_MONOTONIC
// arrival time in nanoseconds (int64, little-endian), then the 68 report bytes.
// Any other request, or the right number with another argument size, is refused
// with ENOTTY, logged and counted; reads and writes fail with EINVAL.
//
// It speaks the kernel's CUSE protocol on "/dev/cuse" itself (<linux/fuse.h>):
// that way the request number and argument size arrive exactly as the kernel
// decoded them from the daemon's ioctl, with nothing in between. The device's
// ioctls are "restricted": the kernel copies in _IOC_SIZE(cmd) bytes for a
// write-direction request, so a wrongly encoded request shows up here as a
// different cmd or in_size.
//
// With --step, each accepted report is followed by a byte on the FIFO STEP and
// answered only when a byte comes back on the FIFO ACK: vm_sensors has then moved
// its stream on by one line, so the daemon's next cycle reads the next line.
//
// With --counts, the instructions of the process that sends the reports are
// counted from its first report on (process_counters.h), and COUNTS receives,
// for each accepted report as it arrives, the user and the kernel count so far
// (two uint64, little-endian): while the sender waits for the answer, so the
// difference of two records is one whole cycle of the sender.
//
// Prints "vm_report: ready" once the node exists. On SIGTERM it flushes OUT,
// prints "vm_report: accepted N refused M" and exits 0.
#include <errno.h>
#include <fcntl.h>
#include <linux/fuse.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <time.h>
#include <unistd.h>

#include "process_counters.h"
#include "rig_protocol.h"
#include "sensor_report.h"

namespace {

constexpr char kDeviceInfo[] = "DEVNAME=sensor_report";  // sent with its NUL
constexpr uint32_t kMaxTransferBytes = 4096;             // max_read and max_write offered
constexpr size_t kRequestBufferBytes = 4 * 4096;         // >= FUSE_MIN_READ_BUFFER (8192)
constexpr size_t kRecordBytes = 8 + RIG_REPORT_BYTES;
constexpr size_t kCountsRecordBytes = 16;  // user, kernel
constexpr int kNodeWaitTries = 200;        // 10 ms each
constexpr useconds_t kNodeWaitUs = 10000;
constexpr long kNsPerSecond = 1000000000;
constexpr uint32_t kFirstCuseMinor = 11;  // the kernel refuses older replies
constexpr int kRefusalsLogged = 10;       // then only counted

volatile sig_atomic_t stop_requested = 0;
char request[kRequestBufferBytes];

void on_term(int) {
    stop_requested = 1;
}

int64_t now_ns() {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<int64_t>(t.tv_sec) * kNsPerSecond + t.tv_nsec;
}

bool reply(int fd, uint64_t unique, int error, const void *a, size_t a_len, const void *b,
           size_t b_len) {
    struct fuse_out_header header;
    header.len = static_cast<uint32_t>(sizeof(header) + a_len + b_len);
    header.error = error;
    header.unique = unique;
    struct iovec iov[3] = {
        {&header, sizeof(header)}, {const_cast<void *>(a), a_len}, {const_cast<void *>(b), b_len}};
    const ssize_t n = writev(fd, iov, 3);
    return n == static_cast<ssize_t>(header.len);
}

bool reply_error(int fd, uint64_t unique, int error) {
    return reply(fd, unique, -error, nullptr, 0, nullptr, 0);
}

// One step of the sensor stream: a byte out, a byte back. The FIFOs are opened at
// the first step, when vm_sensors is surely waiting on them.
bool step_stream(const char *step_path, const char *ack_path) {
    static int step = -1;
    static int ack = -1;
    if (step < 0) {
        step = open(step_path, O_WRONLY);
        ack = step < 0 ? -1 : open(ack_path, O_RDONLY);
        if (ack < 0) {
            fprintf(stderr, "vm_report: step FIFOs: %s\n", strerror(errno));
            return false;
        }
    }
    char token = 's';
    if (write(step, &token, 1) != 1) {
        return false;
    }
    for (;;) {
        const ssize_t n = read(ack, &token, 1);
        if (n == 1 || (n < 0 && errno == EINTR && stop_requested)) {
            return true;
        }
        if (n == 0 || errno != EINTR) {
            fprintf(stderr, "vm_report: ack FIFO: %s\n", n == 0 ? "closed" : strerror(errno));
            return false;
        }
    }
}

// Appends the sender's counts so far; the counters are opened at its first report.
bool note_counts(FILE *counts, pid_t sender) {
    static ProcessCounters counters;
    static bool opened = false;
    if (!opened) {
        if (!open_process_counters(sender, &counters)) {
            fprintf(stderr, "vm_report: instruction counters of %d: %s\n", sender, strerror(errno));
            return false;
        }
        opened = true;
    }
    uint64_t values[2];
    if (!read_process_counters(counters, &values[0], &values[1])) {
        fprintf(stderr, "vm_report: reading the instruction counters: %s\n", strerror(errno));
        return false;
    }
    unsigned char record[kCountsRecordBytes];
    for (size_t i = 0; i < kCountsRecordBytes; ++i) {
        record[i] = static_cast<unsigned char>(values[i / 8] >> (8 * (i % 8)));
    }
    return fwrite(record, sizeof(record), 1, counts) == 1;
}

FILE *open_output(const char *path) {
    FILE *file = fopen(path, "wb");
    if (file == nullptr) {
        fprintf(stderr, "vm_report: cannot write %s: %s\n", path, strerror(errno));
    }
    return file;
}

bool close_output(FILE *file) {
    return file == nullptr || (fflush(file) == 0 && fsync(fileno(file)) == 0 && fclose(file) == 0);
}

}  // namespace

int main(int argc, char **argv) {
    const char *step_path = nullptr;
    const char *ack_path = nullptr;
    const char *counts_path = nullptr;
    int arg = 1;
    for (; arg < argc - 1; ++arg) {
        if (strcmp(argv[arg], "--step") == 0 && arg + 2 < argc - 1) {
            step_path = argv[++arg];
            ack_path = argv[++arg];
        } else if (strcmp(argv[arg], "--counts") == 0 && arg + 1 < argc - 1) {
            counts_path = argv[++arg];
        } else {
            break;
        }
    }
    if (arg != argc - 1) {
        fprintf(stderr, "usage: vm_report [--step STEP ACK] [--counts COUNTS] OUT\n");
        return 2;
    }
    const char *out_path = argv[argc - 1];
    FILE *out = open_output(out_path);
    FILE *counts = counts_path == nullptr ? nullptr : open_output(counts_path);
    if (out == nullptr || (counts_path != nullptr && counts == nullptr)) {
        return 1;
    }
    struct sigaction action;
    memset(&action, 0, sizeof(action));
    action.sa_handler = on_term;  // no SA_RESTART: the blocking read returns EINTR
    sigaction(SIGTERM, &action, nullptr);

    const int fd = open("/dev/cuse", O_RDWR);
    if (fd < 0) {
        fprintf(stderr, "vm_report: /dev/cuse: %s\n", strerror(errno));
        return 1;
    }
    long accepted = 0;
    long refused = 0;
    bool announced = false;
    while (!stop_requested) {
        const ssize_t n = read(fd, request, sizeof(request));
        const int64_t arrival_ns = now_ns();
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            fprintf(stderr, "vm_report: read: %s\n", strerror(errno));
            break;
        }
        if (static_cast<size_t>(n) < sizeof(struct fuse_in_header)) {
            fprintf(stderr, "vm_report: short request of %zd bytes\n", n);
            break;
        }
        struct fuse_in_header in;
        memcpy(&in, request, sizeof(in));
        const char *body = request + sizeof(in);
        const size_t body_len = static_cast<size_t>(n) - sizeof(in);
        bool ok = true;
        switch (in.opcode) {
            case CUSE_INIT: {
                struct cuse_init_in init;
                memset(&init, 0, sizeof(init));
                memcpy(&init, body, body_len < sizeof(init) ? body_len : sizeof(init));
                struct cuse_init_out answer;
                memset(&answer, 0, sizeof(answer));
                answer.major = FUSE_KERNEL_VERSION;
                answer.minor =
                    init.minor < FUSE_KERNEL_MINOR_VERSION ? init.minor : FUSE_KERNEL_MINOR_VERSION;
                if (init.major != FUSE_KERNEL_VERSION || answer.minor < kFirstCuseMinor) {
                    fprintf(stderr, "vm_report: kernel speaks CUSE %u.%u\n", init.major,
                            init.minor);
                    return 1;
                }
                answer.max_read = kMaxTransferBytes;
                answer.max_write = kMaxTransferBytes;
                // dev_major 0: the kernel picks a number; devtmpfs makes the node.
                ok = reply(fd, in.unique, 0, &answer, sizeof(answer), kDeviceInfo,
                           sizeof(kDeviceInfo));
                break;
            }
            case FUSE_OPEN: {
                struct fuse_open_out open_out;
                memset(&open_out, 0, sizeof(open_out));
                ok = reply(fd, in.unique, 0, &open_out, sizeof(open_out), nullptr, 0);
                break;
            }
            case FUSE_IOCTL: {
                struct fuse_ioctl_in io;
                if (body_len < sizeof(io)) {
                    ok = reply_error(fd, in.unique, EINVAL);
                    break;
                }
                memcpy(&io, body, sizeof(io));
                const size_t data_len = body_len - sizeof(io);
                if (io.cmd == RIG_REPORT_REQUEST && io.in_size == RIG_REPORT_BYTES &&
                    data_len == RIG_REPORT_BYTES && io.out_size == 0) {
                    unsigned char record[kRecordBytes];
                    for (int i = 0; i < 8; ++i) {
                        record[i] = static_cast<unsigned char>(static_cast<uint64_t>(arrival_ns) >>
                                                               (8 * i));
                    }
                    memcpy(record + 8, body + sizeof(io), RIG_REPORT_BYTES);
                    if (fwrite(record, sizeof(record), 1, out) != 1) {
                        fprintf(stderr, "vm_report: cannot write %s\n", out_path);
                        return 1;
                    }
                    if (counts != nullptr && !note_counts(counts, static_cast<pid_t>(in.pid))) {
                        return 1;
                    }
                    ++accepted;
                    if (step_path != nullptr && !step_stream(step_path, ack_path)) {
                        return 1;
                    }
                    struct fuse_ioctl_out io_out;
                    memset(&io_out, 0, sizeof(io_out));
                    ok = reply(fd, in.unique, 0, &io_out, sizeof(io_out), nullptr, 0);
                } else {
                    if (refused < kRefusalsLogged) {
                        fprintf(stderr,
                                "vm_report: refused request 0x%08x with %u bytes in, %u out\n",
                                io.cmd, io.in_size, io.out_size);
                    }
                    ++refused;
                    ok = reply_error(fd, in.unique, ENOTTY);
                }
                break;
            }
            case FUSE_READ:
            case FUSE_WRITE:
                ok = reply_error(fd, in.unique, EINVAL);
                break;
            case FUSE_FLUSH:
            case FUSE_RELEASE:
                ok = reply(fd, in.unique, 0, nullptr, 0, nullptr, 0);
                break;
            case FUSE_INTERRUPT:  // never answered
                break;
            default:
                ok = reply_error(fd, in.unique, ENOSYS);
                break;
        }
        if (!ok) {
            fprintf(stderr, "vm_report: reply to opcode %u failed: %s\n", in.opcode,
                    strerror(errno));
            break;
        }
        if (!announced && in.opcode == CUSE_INIT) {
            struct stat st;
            for (int i = 0; i < kNodeWaitTries && stat(kReportDevicePath, &st) != 0; ++i) {
                usleep(kNodeWaitUs);
            }
            printf("vm_report: ready\n");
            fflush(stdout);
            announced = true;
        }
    }
    const bool flushed = close_output(out) && close_output(counts);
    printf("vm_report: accepted %ld refused %ld\n", accepted, refused);
    return flushed && stop_requested ? 0 : 1;
}

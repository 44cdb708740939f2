// sensor_recorder: records what fusiond would read from the "sensors" input
// device, for replay on a host.
//
//   sensor_recorder [--duration SECONDS] [--force] OUTPUT
//
// Every 10 ms it polls the nine axes with fusiond's own routines (a failed axis
// keeps its previous value, as in the daemon) and writes one line to OUTPUT
// ("-" for standard output): "@MS" (the sample's CLOCK_MONOTONIC time in ms, the
// daemon's time stamp) and the nine values accel x y z, mag x y z, gyro x y z,
// the device rig's stream format. Each line is written as soon as it is taken,
// so a recording cut short by a crash loses nothing before it. It runs until
// SIGINT or SIGTERM (also while a write waits on a full pipe or FIFO: then it
// closes the output and exits 0) or, with --duration, for SECONDS x 100
// samples. The 10 ms grid starts at the first sample's stamp: a recorder held
// up past a slot skips it (never two samples in one slot) and its closing
// message counts the slots missed. An existing OUTPUT is refused unless --force is given, and a
// link at OUTPUT is never followed. When the device goes away (an axis query fails with ENODEV) it
// stops without writing that sample: every line is a real one. A write that fails (a full disk)
// leaves a regular file ending at the last whole sample.
//
// Exit status: 0 recorded, 2 bad usage, 3 no "sensors" input device,
// 4 the output exists (without --force), cannot be created or written,
// 5 the device went away (the samples before it are all written).
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "input_device.h"

namespace {

constexpr uint32_t kPeriodMs = 10;  // the daemon's 10 ms cycle
constexpr int64_t kNsPerMs = 1000000;
constexpr int64_t kPeriodNs = kPeriodMs * kNsPerMs;
constexpr double kSamplesPerSecond = 100.0;
constexpr int64_t kNsPerSecond = 1000000000;
constexpr mode_t kOutputMode = 0644;
constexpr size_t kLineBytes = 96;  // "@", an int32, nine int16 with blanks and "\n": at most 76

constexpr int kExitRecorded = 0;
constexpr int kExitUsage = 2;
constexpr int kExitNoDevice = 3;
constexpr int kExitOutput = 4;
constexpr int kExitDeviceGone = 5;

// A new file, or with --force a replaced one; never through a link.
constexpr int kCreateFlags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
constexpr int kReplaceFlags = O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC;

volatile sig_atomic_t g_stop = 0;

void request_stop(int) {
    g_stop = 1;
}

int usage() {
    fprintf(stderr,
            "usage: sensor_recorder [--duration SECONDS] [--force] OUTPUT\n"
            "  records the \"sensors\" input device every 10 ms into OUTPUT (\"-\": standard\n"
            "  output) until SIGINT or SIGTERM, or for SECONDS; --force replaces an existing\n"
            "  OUTPUT (a link is never followed)\n"
            "exit status: 0 recorded, 2 bad usage, 3 no \"sensors\" input device,\n"
            "  4 OUTPUT exists (without --force), cannot be created or written,\n"
            "  5 the device went away (the samples before it are all written)\n");
    return kExitUsage;
}

// The output, and where its last whole sample ends when it is a regular file.
struct Output {
    int fd;
    bool regular;
    bool nonblocking;  // our own FIFO descriptor: a write that would wait fails instead
    off_t whole_end;
};

enum WriteResult { kWritten, kStopped, kFailed };

// Writes one line. Every wait for the output to take more lets the stop
// signals in (they are blocked elsewhere, so none is lost between a check and
// the wait): a stop request ends a wait on a full pipe or FIFO. A descriptor
// that may block is waited for before each write; a non-blocking one only
// when it is full (a pipe reports room only for a whole page).
WriteResult write_line(const Output &out, const char *data, size_t length,
                       const sigset_t *wait_mask) {
    bool wait = !out.nonblocking;
    while (length > 0) {
        struct pollfd ready = {out.fd, POLLOUT, 0};
        if (wait && ppoll(&ready, 1, nullptr, wait_mask) < 0) {
            if (errno != EINTR) {
                return kFailed;
            }
            if (g_stop != 0) {
                return kStopped;
            }
            continue;
        }
        const ssize_t n = write(out.fd, data, length);
        wait = !out.nonblocking || (n < 0 && errno == EAGAIN);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) {
            continue;
        }
        if (n <= 0) {
            if (n == 0) {
                errno = EIO;  // nothing written and no reason given
            }
            return kFailed;
        }
        data += n;
        length -= static_cast<size_t>(n);
    }
    return kWritten;
}

// One stream line; its length, or 0 if it does not fit.
size_t format_line(const SensorSample &s, char *line, size_t size) {
    const int n =
        snprintf(line, size, "@%d %d %d %d %d %d %d %d %d %d\n", s.time_ms, s.accel_x, s.accel_y,
                 s.accel_z, s.mag_x, s.mag_y, s.mag_z, s.gyro_x, s.gyro_y, s.gyro_z);
    return n > 0 && static_cast<size_t>(n) < size ? static_cast<size_t>(n) : 0;
}

// Sleeps until the monotonic time deadline_ns with the stop signals let in; a
// signal ends the wait early. One that comes between the check and the sleep
// waits for the sleep's end, at most one period.
void sleep_until(int64_t deadline_ns, const sigset_t *wait_mask) {
    struct timespec when;
    when.tv_sec = static_cast<time_t>(deadline_ns / kNsPerSecond);
    when.tv_nsec = static_cast<long>(deadline_ns % kNsPerSecond);
    sigset_t blocked;
    sigprocmask(SIG_SETMASK, wait_mask, &blocked);
    while (g_stop == 0 &&
           clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &when, nullptr) == EINTR) {
    }
    sigprocmask(SIG_SETMASK, &blocked, nullptr);
}

// Opens OUTPUT; a message and false when it cannot.
bool open_output(const char *path, bool force, Output *out) {
    const bool to_stdout = strcmp(path, "-") == 0;
    out->fd =
        to_stdout ? STDOUT_FILENO : open(path, force ? kReplaceFlags : kCreateFlags, kOutputMode);
    if (out->fd < 0) {
        if (errno == EEXIST) {
            fprintf(stderr, "sensor_recorder: %s exists (--force replaces it)\n", path);
        } else if (errno == ELOOP) {
            fprintf(stderr, "sensor_recorder: %s is a symbolic link, which is never followed\n",
                    path);
        } else {
            fprintf(stderr, "sensor_recorder: cannot create %s: %s\n", path, strerror(errno));
        }
        return false;
    }
    struct stat st;
    const bool stated = fstat(out->fd, &st) == 0;
    out->regular = stated && S_ISREG(st.st_mode);
    out->nonblocking = false;
    out->whole_end = 0;
    if (out->regular) {
        // Standard output may be a file opened for appending, or at any offset.
        const int flags = fcntl(out->fd, F_GETFL);
        out->whole_end =
            flags >= 0 && (flags & O_APPEND) != 0 ? st.st_size : lseek(out->fd, 0, SEEK_CUR);
    } else if (!to_stdout && stated && S_ISFIFO(st.st_mode)) {
        // Our own FIFO descriptor: a write never blocks with the signals held.
        const int flags = fcntl(out->fd, F_GETFL);
        out->nonblocking = flags >= 0 && fcntl(out->fd, F_SETFL, flags | O_NONBLOCK) == 0;
    }
    return true;
}

}  // namespace

int main(int argc, char **argv) {
    long long samples_wanted = -1;  // until stopped
    bool force = false;
    const char *output = nullptr;
    for (int i = 1; i < argc; ++i) {
        if (strcmp(argv[i], "--duration") == 0 && i + 1 < argc) {
            char *end = nullptr;
            const double seconds = strtod(argv[++i], &end);
            if (end == argv[i] || *end != '\0' || !(seconds > 0.0) || seconds > 1e9) {
                return usage();
            }
            samples_wanted = static_cast<long long>(seconds * kSamplesPerSecond + 0.5);
            if (samples_wanted < 1) {
                samples_wanted = 1;
            }
        } else if (strcmp(argv[i], "--force") == 0 && !force) {
            force = true;
        } else if (output == nullptr && (argv[i][0] != '-' || strcmp(argv[i], "-") == 0)) {
            output = argv[i];
        } else {
            return usage();
        }
    }
    if (output == nullptr) {
        return usage();
    }

    input_fd = find_input_device(kSensorDeviceName);
    if (input_fd < 0) {
        fprintf(stderr, "sensor_recorder: no input device named \"%s\" under /dev/input\n",
                kSensorDeviceName);
        return kExitNoDevice;
    }
    // Opening a FIFO waits for its reader; until the handlers are in place a
    // stop signal simply ends the process.
    Output out;
    if (!open_output(output, force, &out)) {
        return kExitOutput;
    }

    struct sigaction action;
    memset(&action, 0, sizeof(action));
    action.sa_handler = request_stop;  // no SA_RESTART: a wait ends at once
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    signal(SIGPIPE, SIG_IGN);  // a closed pipe is a write error, reported below
    // The stop signals are let in only while waiting (sleep, full output).
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGINT);
    sigaddset(&stop_signals, SIGTERM);
    sigset_t wait_mask;
    sigprocmask(SIG_BLOCK, &stop_signals, &wait_mask);
    sigdelset(&wait_mask, SIGINT);
    sigdelset(&wait_mask, SIGTERM);

    SensorSample sample;
    memset(&sample, 0, sizeof(sample));
    long long recorded = 0;
    bool device_gone = false;
    int error = 0;  // errno of the first failed write, truncation, fsync or close
    // The grid: slot k is due at origin_ns + k periods, origin_ns the first
    // sample's stamp as a whole millisecond, so that a sample's slot is its
    // stamp's distance from the first one in whole periods.
    int64_t origin_ns = 0;
    int32_t origin_ms = 0;
    int64_t slot = -1;  // of the last sample written
    long long missed = 0;
    while (g_stop == 0 && (samples_wanted < 0 || recorded < samples_wanted)) {
        const int64_t before = monotonic_time_ns();
        if (poll_sensor_axes(&sample) > 0) {
            device_gone = true;  // this sample would hold stale values
            break;
        }
        if (slot < 0) {
            // The stamp is taken at or after `before`, a few milliseconds at most.
            origin_ms = sample.time_ms;
            const uint32_t after_before_ms = static_cast<uint32_t>(sample.time_ms) -
                                             static_cast<uint32_t>(sample_time_ms(before));
            origin_ns =
                before - before % kNsPerMs + static_cast<int64_t>(after_before_ms) * kNsPerMs;
        }
        // Unsigned: the 32-bit millisecond stamps wrap.
        const int64_t sample_slot =
            (static_cast<uint32_t>(sample.time_ms) - static_cast<uint32_t>(origin_ms)) / kPeriodMs;
        char line[kLineBytes];
        const size_t length = format_line(sample, line, sizeof(line));
        const WriteResult written =
            length == 0 ? kFailed : write_line(out, line, length, &wait_mask);
        if (written != kWritten) {
            error = written == kStopped ? 0 : length == 0 ? EOVERFLOW : errno;
            // A torn last line would make the whole recording unreadable.
            if (out.regular && ftruncate(out.fd, out.whole_end) != 0 && error == 0) {
                error = errno;
            }
            break;
        }
        out.whole_end += static_cast<off_t>(length);
        ++recorded;
        if (slot >= 0) {
            missed += sample_slot - slot - 1;  // a late wake-up passed them by
        }
        slot = sample_slot;
        if (samples_wanted >= 0 && recorded >= samples_wanted) {
            break;
        }
        // The next slot, or after a delay past it the first one still ahead,
        // instead of a burst of catch-up samples. The sleep ends at or after
        // its deadline, so the next stamp is in a later slot.
        int64_t next = slot + 1;
        const int64_t now = monotonic_time_ns();
        if (origin_ns + next * kPeriodNs <= now) {
            next = (now - origin_ns) / kPeriodNs + 1;
        }
        sleep_until(origin_ns + next * kPeriodNs, &wait_mask);
    }
    if (out.fd != STDOUT_FILENO) {
        if (out.regular && fsync(out.fd) != 0 && error == 0) {
            error = errno;
        }
        if (close(out.fd) != 0 && error == 0) {
            error = errno;
        }
    }
    if (error != 0) {
        fprintf(stderr,
                "sensor_recorder: cannot write %s after %lld samples: %s (the samples before are "
                "kept whole); %lld slots of 10 ms missed\n",
                output, recorded, strerror(error), missed);
        return kExitOutput;
    }
    if (device_gone) {
        fprintf(stderr,
                "sensor_recorder: the input device went away (ENODEV) after %lld samples; all "
                "%lld written to %s are real; %lld slots of 10 ms missed\n",
                recorded, recorded, output, missed);
        return kExitDeviceGone;
    }
    fprintf(stderr, "sensor_recorder: %lld samples written to %s; %lld slots of 10 ms missed\n",
            recorded, output, missed);
    return kExitRecorded;
}

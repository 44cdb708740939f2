// sensor_recorder: records what fusiond would read from the "sensors" input
// device, for replay on a host.
//
//   sensor_recorder [--duration SECONDS] OUTPUT
//
// Every 10 ms it polls the nine axes with fusiond's own routines (a failed axis
// keeps its previous value, as in the daemon) and writes one line to OUTPUT
// ("-" for standard output): "@MS" (the sample's CLOCK_MONOTONIC time in ms, the
// daemon's time stamp) and the nine values accel x y z, mag x y z, gyro x y z,
// the device rig's stream format. Each line is written as soon as it is taken,
// so a recording cut short by a crash loses nothing before it. It runs until
// SIGINT or SIGTERM (then it closes the output and exits 0) or, with
// --duration, for SECONDS x 100 samples.
//
// Exit status: 0 recorded, 2 bad usage, 3 no "sensors" input device,
// 4 the output cannot be created or written.
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "input_device.h"

namespace {

constexpr char kSensorDeviceName[] = "sensors";
constexpr int64_t kPeriodNs = 10 * 1000000;  // the daemon's 10 ms cycle
constexpr double kSamplesPerSecond = 100.0;
constexpr int64_t kNsPerSecond = 1000000000;
constexpr mode_t kOutputMode = 0644;
constexpr size_t kLineBytes = 96;  // "@", an int32, nine int16 with blanks and "\n": at most 76

constexpr int kExitRecorded = 0;
constexpr int kExitUsage = 2;
constexpr int kExitNoDevice = 3;
constexpr int kExitOutput = 4;

volatile sig_atomic_t g_stop = 0;

void request_stop(int) {
    g_stop = 1;
}

int usage() {
    fprintf(stderr, "usage: sensor_recorder [--duration SECONDS] OUTPUT\n");
    return kExitUsage;
}

bool write_all(int fd, const char *data, size_t length) {
    while (length > 0) {
        const ssize_t n = write(fd, data, length);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            if (n == 0) {
                errno = EIO;  // nothing written and no reason given
            }
            return false;
        }
        data += n;
        length -= static_cast<size_t>(n);
    }
    return true;
}

// One stream line; its length, or 0 if it does not fit.
size_t format_line(const SensorSample &s, char *line, size_t size) {
    const int n =
        snprintf(line, size, "@%d %d %d %d %d %d %d %d %d %d\n", s.time_ms, s.accel_x, s.accel_y,
                 s.accel_z, s.mag_x, s.mag_y, s.mag_z, s.gyro_x, s.gyro_y, s.gyro_z);
    return n > 0 && static_cast<size_t>(n) < size ? static_cast<size_t>(n) : 0;
}

// Sleeps until the monotonic time deadline_ns; a signal ends the wait early.
void sleep_until(int64_t deadline_ns) {
    struct timespec when;
    when.tv_sec = static_cast<time_t>(deadline_ns / kNsPerSecond);
    when.tv_nsec = static_cast<long>(deadline_ns % kNsPerSecond);
    while (g_stop == 0 &&
           clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &when, nullptr) == EINTR) {
    }
}

}  // namespace

int main(int argc, char **argv) {
    long long samples_wanted = -1;  // until stopped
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
    const bool to_stdout = strcmp(output, "-") == 0;
    const int out = to_stdout ? STDOUT_FILENO
                              : open(output, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, kOutputMode);
    if (out < 0) {
        fprintf(stderr, "sensor_recorder: cannot create %s: %s\n", output, strerror(errno));
        return kExitOutput;
    }

    struct sigaction action;
    memset(&action, 0, sizeof(action));
    action.sa_handler = request_stop;  // no SA_RESTART: the sleep ends at once
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    signal(SIGPIPE, SIG_IGN);  // a closed pipe is a write error, reported below

    SensorSample sample;
    memset(&sample, 0, sizeof(sample));
    long long recorded = 0;
    int error = 0;  // errno of the first failed write, fsync or close
    int64_t deadline = monotonic_time_ns();
    while (g_stop == 0 && (samples_wanted < 0 || recorded < samples_wanted)) {
        read_sensor_sample(&sample);
        char line[kLineBytes];
        const size_t length = format_line(sample, line, sizeof(line));
        if (length == 0 || !write_all(out, line, length)) {
            error = length == 0 ? EOVERFLOW : errno;
            break;
        }
        ++recorded;
        if (samples_wanted >= 0 && recorded >= samples_wanted) {
            break;
        }
        // A fixed 10 ms grid; after a delay longer than that the grid restarts
        // at the late sample instead of taking a burst of catch-up samples.
        deadline += kPeriodNs;
        const int64_t now = monotonic_time_ns();
        if (deadline < now) {
            deadline = now;
        }
        sleep_until(deadline);
    }
    if (!to_stdout) {
        struct stat st;
        if (error == 0 && fstat(out, &st) == 0 && S_ISREG(st.st_mode) && fsync(out) != 0) {
            error = errno;
        }
        if (close(out) != 0 && error == 0) {
            error = errno;
        }
    }
    if (error != 0) {
        fprintf(stderr, "sensor_recorder: cannot write %s after %lld samples: %s\n", output,
                recorded, strerror(error));
        return kExitOutput;
    }
    fprintf(stderr, "sensor_recorder: %lld samples written to %s\n", recorded, output);
    return kExitRecorded;
}

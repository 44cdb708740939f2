// vm_sensors: the emulated machine's sensor input devices, made through uinput.
//
//   vm_sensors [--step STEP ACK] [--times FILE] [--remove MS] DEVICE...
//
// DEVICE is one of
//   --hold NAME V1,...,V9     a device NAME holding nine axis values
//   --stream NAME FILE        a device NAME playing a rig stream (rig_protocol.h):
//                             one line per kLinePeriodMs, or, when every line
//                             starts with a time stamp "@MS", at MS minus the
//                             first line's stamp (a stamp that wraps is refused)
// With --step the stream does not keep time: it moves on by one line for every
// byte read from the FIFO STEP and answers each with a byte on the FIFO ACK
// (vm_report sends one per report, before it answers the daemon's ioctl), so
// the daemon's cycle k reads line k, as in the rig. Devices are created in the
// order given, so decoys can be placed before and after
// the real one. With --times the streaming device notes when it wrote each line
// (CLOCK_MONOTONIC ns before and after the write) and, on SIGTERM, writes
// "LINE START_NS END_NS" per line written to FILE and exits 0: what a
// recording of the device is judged against. With --remove the streaming device
// goes away MS after its first line, as an unplugged one does: instead of its
// line due then (or after its last line, held till then) it is destroyed
// (UI_DEV_DESTROY, which returns once the input core has unregistered the device
// and every later axis query of an open node fails with ENODEV; the node is
// gone), and "removed START_NS END_NS" (before and after the destruction) ends
// FILE. Axis values are in the rig stream's order:
// accelerometer x y z (ABS_X, ABS_Y, ABS_Z), magnetometer x y z (ABS_HAT0X, ABS_HAT0Y, ABS_BRAKE),
// gyroscope x y z (ABS_RX, ABS_RY, ABS_RZ). A single axis query of a live device
// cannot be made to fail, so a stream that uses "x" is refused.
//
// Prints "vm_sensors: ready" once every node exists, then plays; at the end of a
// stream its last values are held. Runs until killed.
#include <errno.h>
#include <fcntl.h>
#include <linux/input.h>
#include <linux/uinput.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <time.h>
#include <unistd.h>

#include <array>
#include <string>
#include <vector>

namespace {

constexpr long kLinePeriodMs = 10;  // the daemon's cycle sleep: one stream line per cycle
constexpr int kAxes = 9;
constexpr int kAxisMin = -32768;  // the daemon keeps the low 16 bits
constexpr int kAxisMax = 32767;
constexpr long kNsPerMs = 1000000;
constexpr long kNsPerSecond = 1000000000;
constexpr unsigned kAxisCodes[kAxes] = {ABS_X,     ABS_Y,  ABS_Z,  ABS_HAT0X, ABS_HAT0Y,
                                        ABS_BRAKE, ABS_RX, ABS_RY, ABS_RZ};

using Axes = std::array<int, kAxes>;

struct Line {
    long at_ms;  // after the first line
    Axes axes;
};

struct Written {
    long long start_ns;
    long long end_ns;
};

struct Device {
    std::string name;
    std::vector<Line> lines;  // one line for a held device
    int fd = -1;
    bool timed = false;            // note when each line was written
    std::vector<Written> written;  // per line written, in order
    bool removed = false;
    Written removal = {0, 0};  // when it was destroyed
};

volatile sig_atomic_t g_stop = 0;

void request_stop(int) {
    g_stop = 1;
}

long long monotonic_ns() {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec;
}

[[noreturn]] void fail(const char *what, const std::string &detail) {
    fprintf(stderr, "vm_sensors: %s: %s\n", what, detail.c_str());
    exit(1);
}

bool parse_int(const std::string &token, int *value) {
    char *end = nullptr;
    errno = 0;
    const long v = strtol(token.c_str(), &end, 10);
    if (token.empty() || *end != '\0' || errno != 0 || v < kAxisMin || v > kAxisMax) {
        return false;
    }
    *value = static_cast<int>(v);
    return true;
}

std::vector<std::string> split(const std::string &text, const char *separators) {
    std::vector<std::string> tokens;
    size_t pos = 0;
    while (pos < text.size()) {
        const size_t start = text.find_first_not_of(separators, pos);
        if (start == std::string::npos) {
            break;
        }
        const size_t end = text.find_first_of(separators, start);
        tokens.push_back(text.substr(start, end == std::string::npos ? end : end - start));
        pos = end == std::string::npos ? text.size() : end;
    }
    return tokens;
}

Axes parse_axes(const std::vector<std::string> &tokens, size_t first, const std::string &where) {
    if (tokens.size() - first != kAxes) {
        fail("not nine axis values", where);
    }
    Axes axes;
    for (int i = 0; i < kAxes; ++i) {
        if (!parse_int(tokens[first + static_cast<size_t>(i)], &axes[static_cast<size_t>(i)])) {
            fail("not an axis value (a real device cannot fail a query)", where);
        }
    }
    return axes;
}

std::vector<Line> read_stream(const char *path) {
    FILE *file = fopen(path, "r");
    if (file == nullptr) {
        fail("cannot open", path);
    }
    std::vector<Line> lines;
    char buffer[1024];
    long next_ms = 0;
    int number = 0;
    bool stamped = false;
    while (fgets(buffer, sizeof(buffer), file) != nullptr) {
        ++number;
        std::string text(buffer);
        const size_t comment = text.find('#');
        if (comment != std::string::npos) {
            text.erase(comment);
        }
        std::vector<std::string> tokens = split(text, " \t\r\n");
        if (tokens.empty()) {
            continue;
        }
        const std::string where = std::string(path) + ":" + std::to_string(number);
        size_t first = 0;
        const bool has_stamp = tokens[0][0] == '@';
        if (!lines.empty() && has_stamp != stamped) {
            fail("either every line carries a time stamp or none does", where);
        }
        stamped = has_stamp;
        if (stamped) {
            char *end = nullptr;
            const long ms = strtol(tokens[0].c_str() + 1, &end, 10);
            if (tokens[0].size() < 2 || *end != '\0' || ms < next_ms - kLinePeriodMs) {
                fail("bad or decreasing time stamp", where);
            }
            next_ms = ms;
            first = 1;
        }
        lines.push_back(Line{next_ms, parse_axes(tokens, first, where)});
        next_ms += kLinePeriodMs;
    }
    fclose(file);
    if (lines.empty()) {
        fail("empty stream", path);
    }
    return lines;
}

void emit_axes(int fd, const Axes &axes) {
    struct input_event events[kAxes + 1];
    memset(events, 0, sizeof(events));
    for (int i = 0; i < kAxes; ++i) {
        events[i].type = EV_ABS;
        events[i].code = static_cast<unsigned short>(kAxisCodes[i]);
        events[i].value = axes[static_cast<size_t>(i)];
    }
    events[kAxes].type = EV_SYN;
    events[kAxes].code = SYN_REPORT;
    if (write(fd, events, sizeof(events)) != static_cast<ssize_t>(sizeof(events))) {
        fail("uinput write", strerror(errno));
    }
}

// Writes the device's line k, noting when if the device is timed.
void emit(Device *device, size_t k) {
    const long long start = device->timed ? monotonic_ns() : 0;
    emit_axes(device->fd, device->lines[k].axes);
    if (device->timed) {
        device->written.push_back(Written{start, monotonic_ns()});
    }
}

void write_times(const Device &device, const char *path) {
    FILE *file = fopen(path, "w");
    if (file == nullptr) {
        fail("cannot create", path);
    }
    for (size_t k = 0; k < device.written.size(); ++k) {
        fprintf(file, "%zu %lld %lld\n", k, device.written[k].start_ns, device.written[k].end_ns);
    }
    if (device.removed) {
        fprintf(file, "removed %lld %lld\n", device.removal.start_ns, device.removal.end_ns);
    }
    if (fclose(file) != 0) {
        fail("cannot write", path);
    }
}

// Nine absolute axes over the whole int16 range. Fuzz and flat stay 0: with a
// fuzz the input core would hold back small changes and the daemon's queries
// would not see every stream value.
void create(Device *device) {
    device->fd = open("/dev/uinput", O_WRONLY);
    if (device->fd < 0) {
        fail("/dev/uinput", strerror(errno));
    }
    if (ioctl(device->fd, UI_SET_EVBIT, EV_ABS) != 0) {
        fail("UI_SET_EVBIT", strerror(errno));
    }
    for (int i = 0; i < kAxes; ++i) {
        struct uinput_abs_setup abs;
        memset(&abs, 0, sizeof(abs));
        abs.code = static_cast<unsigned short>(kAxisCodes[i]);
        abs.absinfo.value = device->lines[0].axes[static_cast<size_t>(i)];
        abs.absinfo.minimum = kAxisMin;
        abs.absinfo.maximum = kAxisMax;
        if (ioctl(device->fd, UI_SET_ABSBIT, kAxisCodes[i]) != 0 ||
            ioctl(device->fd, UI_ABS_SETUP, &abs) != 0) {
            fail("axis setup", strerror(errno));
        }
    }
    struct uinput_setup setup;
    memset(&setup, 0, sizeof(setup));
    setup.id.bustype = BUS_VIRTUAL;
    if (device->name.size() >= sizeof(setup.name)) {
        fail("name too long", device->name);
    }
    memcpy(setup.name, device->name.c_str(), device->name.size() + 1);
    if (ioctl(device->fd, UI_DEV_SETUP, &setup) != 0 || ioctl(device->fd, UI_DEV_CREATE) != 0) {
        fail("UI_DEV_CREATE", strerror(errno));
    }
    // The node exists when UI_DEV_CREATE returns (devtmpfs creates it synchronously).
    char sysname[64] = "";
    ioctl(device->fd, UI_GET_SYSNAME(sizeof(sysname)), sysname);
    printf("vm_sensors: created \"%s\" as %s\n", device->name.c_str(), sysname);
    emit(device, 0);
}

void add_ms(struct timespec *t, long ms) {
    t->tv_sec += ms / 1000;
    t->tv_nsec += (ms % 1000) * kNsPerMs;
    if (t->tv_nsec >= kNsPerSecond) {
        t->tv_nsec -= kNsPerSecond;
        t->tv_sec += 1;
    }
}

// The device goes away as an unplugged one does. The explicit request, not a
// close (which destroys it too): it reports failure, and its return marks when
// the input core was done.
void remove_device(Device *device) {
    const long long start = monotonic_ns();
    if (ioctl(device->fd, UI_DEV_DESTROY) != 0) {
        fail("UI_DEV_DESTROY", strerror(errno));
    }
    device->removal = Written{start, monotonic_ns()};
    device->removed = true;
    close(device->fd);
    device->fd = -1;
    printf("vm_sensors: removed \"%s\" after %zu lines\n", device->name.c_str(),
           device->written.size());
    fflush(stdout);
}

// Sleeps until ms after start; a stop request ends the sleep.
void sleep_until_ms(const struct timespec &start, long ms) {
    struct timespec due = start;
    add_ms(&due, ms);
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &due, nullptr) == EINTR && g_stop == 0) {
    }
}

// Moves the stream on by one line per step; past its end the last line holds.
[[noreturn]] void play_in_steps(Device *player, const char *step_path, const char *ack_path) {
    const int step = open(step_path, O_RDONLY);
    const int ack = step < 0 ? -1 : open(ack_path, O_WRONLY);
    if (ack < 0) {
        fail("step FIFOs", strerror(errno));
    }
    size_t next = 1;
    for (;;) {
        char token;
        const ssize_t n = read(step, &token, 1);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n == 0) {
            exit(0);  // vm_report has ended
        }
        if (n != 1) {
            fail("step FIFO", strerror(errno));
        }
        if (next < player->lines.size()) {
            emit(player, next);
            ++next;
        }
        if (write(ack, &token, 1) != 1) {
            fail("ack FIFO", strerror(errno));
        }
    }
}

int usage() {
    fprintf(stderr,
            "usage: vm_sensors [--step STEP ACK] [--times FILE] [--remove MS] (--hold NAME "
            "V1,...,V9 | --stream NAME FILE)...\n");
    return 2;
}

}  // namespace

int main(int argc, char **argv) {
    std::vector<Device> devices;
    const char *step_path = nullptr;
    const char *ack_path = nullptr;
    const char *times_path = nullptr;
    long remove_ms = -1;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--step" && i == 1 && i + 2 < argc) {
            step_path = argv[i + 1];
            ack_path = argv[i + 2];
            i += 2;
        } else if (arg == "--times" && i + 1 < argc) {
            times_path = argv[++i];
        } else if (arg == "--remove" && i + 1 < argc && remove_ms < 0) {
            char *end = nullptr;
            errno = 0;
            remove_ms = strtol(argv[++i], &end, 10);
            if (*argv[i] == '\0' || *end != '\0' || errno != 0 || remove_ms < 0) {
                return usage();
            }
        } else if ((arg == "--hold" || arg == "--stream") && i + 2 < argc) {
            Device device;
            device.name = argv[i + 1];
            if (arg == "--hold") {
                device.lines.push_back(
                    Line{0, parse_axes(split(argv[i + 2], ","), 0, argv[i + 2])});
            } else {
                device.lines = read_stream(argv[i + 2]);
            }
            devices.push_back(device);
            i += 2;
        } else {
            return usage();
        }
    }
    if (devices.empty()) {
        return usage();
    }
    // At most one streaming device drives the timing; held ones need nothing more.
    Device *player = nullptr;
    for (Device &device : devices) {
        if (device.lines.size() > 1) {
            if (player != nullptr) {
                fail("more than one stream", device.name);
            }
            player = &device;
        }
    }
    if (remove_ms >= 0 && times_path == nullptr) {
        fail("--remove", "needs --times, where the removal is noted");
    }
    if (times_path != nullptr) {
        if (player == nullptr || step_path != nullptr) {
            fail("--times", "needs a stream played in time");
        }
        player->timed = true;
        player->written.reserve(player->lines.size());
        struct sigaction action;
        memset(&action, 0, sizeof(action));
        action.sa_handler = request_stop;  // no SA_RESTART: a sleep ends at once
        sigemptyset(&action.sa_mask);
        sigaction(SIGTERM, &action, nullptr);
    }
    for (Device &device : devices) {
        create(&device);
    }
    printf("vm_sensors: ready\n");
    fflush(stdout);

    if (step_path != nullptr) {
        if (player == nullptr) {
            fail("--step", "no stream to step through");
        }
        play_in_steps(player, step_path, ack_path);
    }
    if (player != nullptr) {
        struct timespec start;
        clock_gettime(CLOCK_MONOTONIC, &start);
        for (size_t k = 1; k < player->lines.size() && g_stop == 0; ++k) {
            const long at_ms = player->lines[k].at_ms - player->lines[0].at_ms;
            if (remove_ms >= 0 && at_ms >= remove_ms) {
                break;
            }
            sleep_until_ms(start, at_ms);
            if (g_stop == 0) {
                emit(player, k);
            }
        }
        if (remove_ms >= 0 && g_stop == 0) {
            sleep_until_ms(start, remove_ms);
            if (g_stop == 0) {
                remove_device(player);
            }
        } else if (g_stop == 0) {
            printf("vm_sensors: stream of %zu lines played\n", player->lines.size());
            fflush(stdout);
        }
    }
    if (times_path != nullptr) {
        // SIGTERM stays blocked outside sigsuspend, so it cannot slip in between
        // the test and the wait.
        sigset_t term;
        sigset_t old;
        sigemptyset(&term);
        sigaddset(&term, SIGTERM);
        sigprocmask(SIG_BLOCK, &term, &old);
        while (g_stop == 0) {
            sigsuspend(&old);
        }
        write_times(*player, times_path);
        exit(0);
    }
    for (;;) {
        pause();
    }
}

// The hint path: obtaining the boostpulse file and writing boost pulses.
//
// Boostpulse file states (every transition under HMI.lock):
//
//   state  | event on hint 2 or 16                     | next
//   -------+-------------------------------------------+----------------------------------
//   closed | governor unreadable                       | closed, warned = 1, hint dropped
//   closed | other governor, or the file fails to open | closed, warned = 1, hint dropped
//   closed | file opened                               | open: tunables applied again,
//          |                                           | "Opened ..." logged, pulse written
//   open   | pulse written                             | open
//   open   | pulse write fails on the open descriptor  | closed, warned = 0
//
// Pulses are written outside the lock, so several threads may be writing on
// a descriptor when one of them sees its write fail. Closing it then would let
// an unrelated open reuse the number while the others are still about to
// write, and their pulses would land in that file. Each writer therefore
// registers the descriptor it took, and a descriptor that has left
// `boostpulse_fd` is closed by whichever of its writers finishes last.
#include <errno.h>
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include "power_internal.h"

// Hint 16 pulses like the interaction hint (2); every other hint is ignored.
constexpr int kPowerHintBoost = 16;
constexpr size_t kPulseTextBytes = 80;
constexpr int kDefaultPulse = 1;  // written when the hint carries no value

struct PulseWriter {
    int fd;
    PulseWriter *prev;
    PulseWriter *next;
};

namespace {

// With HMI.lock held: the file is closed; try to obtain it for the governor.
void open_boostpulse() {
    if (get_scaling_governor() < 0) {
        __android_log_print(ANDROID_LOG_ERROR, POWER_LOG_TAG, "Can't read scaling governor.");
        HMI.boostpulse_warned = 1;
        return;
    }
    // Close-on-exec: the descriptor is kept open and must not leak into
    // programs that the loading process starts.
    if (governor_is(governor, kOndemand)) {
        HMI.boostpulse_fd = open(ONDEMAND_DIR "boostpulse", O_WRONLY | O_CLOEXEC);
    } else if (governor_is(governor, kInteractive)) {
        HMI.boostpulse_fd = open(INTERACTIVE_DIR "boostpulse", O_WRONLY | O_CLOEXEC);
    }
    if (HMI.boostpulse_fd < 0) {
        HMI.boostpulse_warned = 1;
        return;
    }
    configure_governor(governor);
    __android_log_print(ANDROID_LOG_DEBUG, POWER_LOG_TAG, "Opened %s boostpulse interface",
                        governor);
}

// With HMI.lock held.
void writer_enter(PulseWriter *self, int fd) {
    self->fd = fd;
    self->prev = nullptr;
    self->next = HMI.pulse_writers;
    if (self->next != nullptr) {
        self->next->prev = self;
    }
    HMI.pulse_writers = self;
}

// With HMI.lock held. A descriptor other than `boostpulse_fd` has been retired
// (it cannot have been reopened under the same number: it is still open).
void writer_leave(PulseWriter *self) {
    if (self->prev != nullptr) {
        self->prev->next = self->next;
    } else {
        HMI.pulse_writers = self->next;
    }
    if (self->next != nullptr) {
        self->next->prev = self->prev;
    }
    if (self->fd == HMI.boostpulse_fd) {
        return;
    }
    for (const PulseWriter *w = HMI.pulse_writers; w != nullptr; w = w->next) {
        if (w->fd == self->fd) {
            return;
        }
    }
    close(self->fd);
}

}  // namespace

void power_hint(power_module *, power_hint_t hint, void *data) {
    // As an int: 16 is none of power_hint_t's enumerators, and a comparison
    // in the enum's own type could be assumed never to match.
    const int code = static_cast<int>(hint);
    if (code != POWER_HINT_INTERACTION && code != kPowerHintBoost) {
        return;
    }
    pthread_mutex_lock(&HMI.lock);
    if (HMI.boostpulse_fd < 0) {
        open_boostpulse();
    }
    const int fd = HMI.boostpulse_fd;
    PulseWriter self;
    if (fd >= 0) {
        writer_enter(&self, fd);
    }
    pthread_mutex_unlock(&HMI.lock);
    if (fd < 0) {
        return;
    }

    // The hint's data is the pulse value itself; the int conversion keeps its
    // low bits on 64-bit hosts.
    const int value = static_cast<int>(reinterpret_cast<intptr_t>(data));
    char pulse[kPulseTextBytes];
    snprintf(pulse, sizeof pulse, "%d", value != 0 ? value : kDefaultPulse);
    const bool failed = write(fd, pulse, strlen(pulse)) < 0;
    if (failed) {
        char err_buf[kErrorTextBytes];
        __android_log_print(ANDROID_LOG_ERROR, POWER_LOG_TAG, "Error writing to boostpulse: %s\n",
                            error_text(errno, err_buf));
    }

    pthread_mutex_lock(&HMI.lock);
    if (failed) {
        if (HMI.boostpulse_fd == fd) {
            HMI.boostpulse_fd = -1;
        }
        HMI.boostpulse_warned = 0;
    }
    writer_leave(&self);
    pthread_mutex_unlock(&HMI.lock);
}

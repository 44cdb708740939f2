// Governor tuning: the interactive timing and the fixed tunables of the
// "ondemand" and "interactive" governors; any other governor is left alone.
//
// The hint path refreshes `governor` under HMI.lock at any moment, so init and
// setInteractive copy the name under the lock and write the files after
// releasing it: the lock is never held for their sysfs writes.
#include <pthread.h>
#include <string.h>

#include "power_internal.h"

namespace {

struct Tunable {
    const char *path;
    const char *value;
};

// Sampling period of ondemand, us.
constexpr char kOndemandRateInteractiveUs[] = "50000";
constexpr char kOndemandRateIdleUs[] = "500000";
// Timer period of interactive, us.
constexpr char kInteractiveRateInteractiveUs[] = "30000";
constexpr char kInteractiveRateIdleUs[] = "500000";

// Written by configure_governor in this order.
constexpr Tunable kOndemandTunables[] = {
    {ONDEMAND_DIR "up_threshold", "90"},         // percent load that raises the frequency
    {ONDEMAND_DIR "io_is_busy", "1"},            // I/O wait counts as load
    {ONDEMAND_DIR "sampling_down_factor", "4"},  // sampling periods held at top speed
    {ONDEMAND_DIR "down_differential", "10"},    // percent below up_threshold to slow down
};
constexpr Tunable kInteractiveTunables[] = {
    {INTERACTIVE_DIR "min_sample_time", "90000"},      // us at a speed before slowing down
    {INTERACTIVE_DIR "io_is_busy", "1"},               // I/O wait counts as load
    {INTERACTIVE_DIR "hispeed_freq", "1026000"},       // kHz, first step on load
    {INTERACTIVE_DIR "above_hispeed_delay", "30000"},  // us before going above hispeed_freq
};

template <size_t N>
void write_tunables(const Tunable (&tunables)[N]) {
    for (const Tunable &t : tunables) {
        sysfs_write(t.path, t.value);
    }
}

void write_rate(const char *name, int on) {
    if (governor_is(name, kOndemand)) {
        sysfs_write(ONDEMAND_DIR "sampling_rate",
                    on != 0 ? kOndemandRateInteractiveUs : kOndemandRateIdleUs);
    } else if (governor_is(name, kInteractive)) {
        sysfs_write(INTERACTIVE_DIR "timer_rate",
                    on != 0 ? kInteractiveRateInteractiveUs : kInteractiveRateIdleUs);
    }
}

void copy_governor_under_lock(char (&name)[kGovernorBytes]) {
    pthread_mutex_lock(&HMI.lock);
    memcpy(name, governor, sizeof name);
    pthread_mutex_unlock(&HMI.lock);
}

}  // namespace

bool governor_is(const char *name, const char *kind) {
    return strncmp(name, kind, strlen(kind)) == 0;
}

void power_set_interactive(power_module *, int on) {
    char name[kGovernorBytes];
    copy_governor_under_lock(name);
    write_rate(name, on);
}

void configure_governor(const char *name) {
    write_rate(name, 1);
    if (governor_is(name, kOndemand)) {
        write_tunables(kOndemandTunables);
    } else if (governor_is(name, kInteractive)) {
        write_tunables(kInteractiveTunables);
    }
}

void power_init(power_module *) {
    // The file is read without the lock; only the copy into `governor` needs
    // it. An unreadable governor leaves the name as last read (empty at load),
    // so nothing is written.
    char name[kGovernorBytes] = {};
    if (read_scaling_governor(name) == 0) {
        pthread_mutex_lock(&HMI.lock);
        memcpy(governor, name, sizeof name);
        pthread_mutex_unlock(&HMI.lock);
    } else {
        copy_governor_under_lock(name);
    }
    configure_governor(name);
}

// Governor tuning: the interactive timing and the fixed tunables of the
// "ondemand" and "interactive" governors; any other governor is left alone.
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

}  // namespace

bool governor_is(const char *name) {
    return strncmp(governor, name, strlen(name)) == 0;
}

void power_set_interactive(power_module *, int on) {
    if (governor_is(kOndemand)) {
        sysfs_write(ONDEMAND_DIR "sampling_rate",
                    on != 0 ? kOndemandRateInteractiveUs : kOndemandRateIdleUs);
    } else if (governor_is(kInteractive)) {
        sysfs_write(INTERACTIVE_DIR "timer_rate",
                    on != 0 ? kInteractiveRateInteractiveUs : kInteractiveRateIdleUs);
    }
}

void configure_governor(void) {
    power_set_interactive(&HMI.base, 1);
    if (governor_is(kOndemand)) {
        write_tunables(kOndemandTunables);
    } else if (governor_is(kInteractive)) {
        write_tunables(kInteractiveTunables);
    }
}

void power_init(power_module *) {
    // An unreadable governor leaves the buffer empty, so nothing is written.
    get_scaling_governor();
    configure_governor();
}

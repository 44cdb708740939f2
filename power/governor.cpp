// Governor tuning: the interactive timing and the fixed tunables of the
// "ondemand" and "interactive" governors; any other governor is left alone.
#include <string.h>

#include "power_internal.h"

bool governor_is(const char *name) {
    return strncmp(governor, name, strlen(name)) == 0;
}

void power_set_interactive(power_module *, int on) {
    if (governor_is(kOndemand)) {
        sysfs_write(ONDEMAND_DIR "sampling_rate", on != 0 ? "50000" : "500000");  // us
    } else if (governor_is(kInteractive)) {
        sysfs_write(INTERACTIVE_DIR "timer_rate", on != 0 ? "30000" : "500000");  // us
    }
}

void configure_governor(void) {
    power_set_interactive(&HMI.base, 1);
    if (governor_is(kOndemand)) {
        sysfs_write(ONDEMAND_DIR "up_threshold", "90");  // percent load
        sysfs_write(ONDEMAND_DIR "io_is_busy", "1");     // count I/O wait as load
        sysfs_write(ONDEMAND_DIR "sampling_down_factor",
                    "4");                                     // sampling periods held at top speed
        sysfs_write(ONDEMAND_DIR "down_differential", "10");  // percent below up_threshold
    } else if (governor_is(kInteractive)) {
        sysfs_write(INTERACTIVE_DIR "min_sample_time", "90000");      // us
        sysfs_write(INTERACTIVE_DIR "io_is_busy", "1");               // count I/O wait as load
        sysfs_write(INTERACTIVE_DIR "hispeed_freq", "1026000");       // kHz
        sysfs_write(INTERACTIVE_DIR "above_hispeed_delay", "30000");  // us
    }
}

void power_init(power_module *) {
    // An unreadable governor leaves the buffer empty, so nothing is written.
    get_scaling_governor();
    configure_governor();
}

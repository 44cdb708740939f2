// Internal routines and state of the power module.
#ifndef POWER_POWER_INTERNAL_H
#define POWER_POWER_INTERNAL_H

#include <stddef.h>

#include "platform_log.h"
#include "power_kestrel.h"

#define POWER_LOG_TAG "Tessel PowerHAL"

// Every path the module touches; the cpufreq files take values as plain
// decimal text without a newline.
#define SCALING_GOVERNOR_PATH "/sys/devices/system/cpu/cpu0/cpufreq/scaling_governor"
#define CPUFREQ_DIR "/sys/devices/system/cpu/cpufreq/"
#define ONDEMAND_DIR CPUFREQ_DIR "ondemand/"
#define INTERACTIVE_DIR CPUFREQ_DIR "interactive/"

constexpr size_t kGovernorBytes = 20;           // 19 characters and the terminator
constexpr size_t kErrorTextBytes = 80;          // room for strerror_r's text
constexpr char kOndemand[] = "ondemand";        // compared as a prefix, 8 characters
constexpr char kInteractive[] = "interactive";  // compared as a prefix, 11 characters

// CPU 0's governor as last read by get_scaling_governor: terminated, trailing
// newlines and carriage returns removed; empty until the first good read.
extern char governor[kGovernorBytes];

// True when `governor` begins with `name`.
bool governor_is(const char *name);

// The system's text for `err`, at most kErrorTextBytes - 1 characters.
const char *error_text(int err, char (&buf)[kErrorTextBytes]);

// Writes `value` (no terminator) to the existing file `path`; logs failures.
void sysfs_write(const char *path, const char *value);

// Refreshes `governor`; 0 on success, -1 (logged, `governor` unchanged) otherwise.
int get_scaling_governor(void);

// Writes the tunables of the governor in `governor`, interactive timing first.
void configure_governor(void);

// The three entry points.
void power_init(power_module *module);
void power_set_interactive(power_module *module, int on);
void power_hint(power_module *module, power_hint_t hint, void *data);

#endif  // POWER_POWER_INTERNAL_H

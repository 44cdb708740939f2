// Internal routines and state of the power module.
#ifndef POWER_POWER_INTERNAL_H
#define POWER_POWER_INTERNAL_H

#include <stddef.h>

#include "log.h"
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

// CPU 0's governor as last read: terminated, trailing newlines and carriage
// returns removed; empty until the first good read. Read and written only with
// HMI.lock held; code that writes sysfs files without the lock acts on a copy.
extern char governor[kGovernorBytes];

// True when the governor name `name` begins with `kind`.
bool governor_is(const char *name, const char *kind);

// The system's text for `err`, at most kErrorTextBytes - 1 characters.
const char *error_text(int err, char (&buf)[kErrorTextBytes]);

// Writes `value` (no terminator) to the existing file `path`; logs failures.
void sysfs_write(const char *path, const char *value);

// Reads CPU 0's governor name into `name` (cleaned as `governor` is); 0 on
// success, -1 (logged, `name` untouched) otherwise. Touches no shared state.
int read_scaling_governor(char (&name)[kGovernorBytes]);

// With HMI.lock held: refreshes `governor`; 0 on success, -1 (logged,
// `governor` unchanged) otherwise.
int get_scaling_governor(void);

// Writes the tunables of the governor named `name`, interactive timing first.
void configure_governor(const char *name);

// The three entry points.
void power_init(power_module *module);
void power_set_interactive(power_module *module, int on);
void power_hint(power_module *module, power_hint_t hint, void *data);

#endif  // POWER_POWER_INTERNAL_H

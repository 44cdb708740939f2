// Records through which the platform's hardware-module loader and power
// service meet a power module.
//
// The loader opens a module's shared library, reads its exported data symbol
// `HMI` as a `hw_module_t` (checking `tag` and `id`), and the power service then
// reads the same symbol as a `power_module` and calls its entry points. A
// module may append fields of its own after `power_module`; the platform never
// looks past it.
#ifndef PLATFORM_HARDWARE_HARDWARE_MODULE_H
#define PLATFORM_HARDWARE_HARDWARE_MODULE_H

#include <assert.h>
#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>

#ifdef __cplusplus
extern "C" {
#endif

// The letters H, W, M, T from the most significant byte down.
#define HARDWARE_MODULE_TAG 0x48574D54u
// Interface versions: major in the high byte, minor in the low byte.
#define POWER_MODULE_API_VERSION_0_2 0x0002u
#define HARDWARE_HAL_API_VERSION 0x0100u
// The id under which the loader looks the power module up.
#define POWER_HARDWARE_MODULE_ID "power"

struct hw_module_t;
struct hw_device_t;

typedef struct hw_module_methods_t {
    // Opens the device `id` of the module; null for a module without devices.
    int (*open)(const struct hw_module_t *module, const char *id, struct hw_device_t **device);
} hw_module_methods_t;

typedef struct hw_module_t {
    uint32_t tag;  // HARDWARE_MODULE_TAG
    uint16_t module_api_version;
    uint16_t hal_api_version;
    const char *id;
    const char *name;
    const char *author;
    hw_module_methods_t *methods;
    void *dso;  // set by the loader; null in the library image
    // Pads the record to 32 words of the machine's pointer size (zero).
#ifdef __LP64__
    uint64_t reserved[32 - 7];
#else
    uint32_t reserved[32 - 7];
#endif
} hw_module_t;

// Performance hints passed to `powerHint`. The power service passes other
// values in the same type too (16, for one): code comparing a hint with them
// converts it to int first.
typedef enum {
    POWER_HINT_VSYNC = 1,
    POWER_HINT_INTERACTION = 2,
    POWER_HINT_VIDEO_ENCODE = 3,
    POWER_HINT_VIDEO_DECODE = 4,
    POWER_HINT_LOW_POWER = 5,
    POWER_HINT_SUSTAINED_PERFORMANCE = 6,
    POWER_HINT_VR_MODE = 7,
    POWER_HINT_LAUNCH = 8,
    POWER_HINT_DISABLE_TOUCH = 9,
} power_hint_t;

// Optional features switched by `setFeature`.
typedef enum {
    POWER_FEATURE_DOUBLE_TAP_TO_WAKE = 1,
} feature_t;

// A platform sleep state's statistics; only pointers to it pass here.
typedef struct power_state_platform_sleep_state_t power_state_platform_sleep_state_t;

typedef struct power_module {
    hw_module_t common;
    // Called once, before the other entry points.
    void (*init)(struct power_module *module);
    // `on` nonzero: the device has become interactive.
    void (*setInteractive)(struct power_module *module, int on);
    // `data` depends on the hint; none of the entry points reports a result.
    void (*powerHint)(struct power_module *module, power_hint_t hint, void *data);
    // The entries of interface versions 0.3 to 0.5; null in a module of an
    // earlier version, which the service then does not call.
    void (*setFeature)(struct power_module *module, feature_t feature, int state);
    int (*get_platform_low_power_stats)(struct power_module *module,
                                        power_state_platform_sleep_state_t *list);
    ssize_t (*get_number_of_platform_modes)(struct power_module *module);
    int (*get_voter_list)(struct power_module *module, size_t *voter);
} power_module;

// Two header words of 32 bits, five pointers, 25 reserved pointer-sized words
// (128 bytes on a 32-bit machine); then seven entry points.
static_assert(sizeof(hw_module_t) == 8 + (5 + 25) * sizeof(void *), "hw_module_t layout");
static_assert(sizeof(power_module) == sizeof(hw_module_t) + 7 * sizeof(void *),
              "power_module layout");

#ifdef __cplusplus
}
#endif

#endif  // PLATFORM_HARDWARE_HARDWARE_MODULE_H

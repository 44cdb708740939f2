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
#include <stdint.h>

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

#define HARDWARE_MODULE_RESERVED_WORDS 25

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
    uint32_t reserved[HARDWARE_MODULE_RESERVED_WORDS];  // zero
} hw_module_t;

// Performance hints passed to `powerHint`. The service passes other values
// too (16, for one), so the type spans the whole int range.
typedef enum {
    POWER_HINT_INTERACTION = 2,
    POWER_HINT_RANGE_END_ = 0x7fffffff,
} power_hint_t;

typedef struct power_module {
    hw_module_t common;
    // Called once, before the other entry points.
    void (*init)(struct power_module *module);
    // `on` nonzero: the device has become interactive.
    void (*setInteractive)(struct power_module *module, int on);
    // `data` depends on the hint; none of the entry points reports a result.
    void (*powerHint)(struct power_module *module, power_hint_t hint, void *data);
} power_module;

#if UINTPTR_MAX == 0xffffffffu
// The device is 32-bit: seven header words, then the reserved words.
static_assert(sizeof(hw_module_t) == 4 * (7 + HARDWARE_MODULE_RESERVED_WORDS),
              "hw_module_t layout");
static_assert(sizeof(power_module) == sizeof(hw_module_t) + 3 * 4, "power_module layout");
#endif

#ifdef __cplusplus
}
#endif

#endif  // PLATFORM_HARDWARE_HARDWARE_MODULE_H

// The exported module record: the only symbol the library exports.
#include "power_internal.h"

namespace {

// The module has no device to open.
hw_module_methods_t power_module_methods = {
    .open = nullptr,
};

}  // namespace

// C linkage comes from the declaration in power_kestrel.h.
__attribute__((visibility("default"))) PowerKestrelModule HMI = {
    .base =
        {
            .common =
                {
                    .tag = HARDWARE_MODULE_TAG,
                    .module_api_version = POWER_MODULE_API_VERSION_0_2,
                    .hal_api_version = HARDWARE_HAL_API_VERSION,
                    .id = POWER_HARDWARE_MODULE_ID,
                    .name = "Tessel Power HAL",
                    .author = "The Tessel Project",
                    .methods = &power_module_methods,
                    .dso = nullptr,
                    .reserved = {},
                },
            .init = power_init,
            .setInteractive = power_set_interactive,
            .powerHint = power_hint,
            // Entries of later interface versions: none (version 0.2).
            .setFeature = nullptr,
            .get_platform_low_power_stats = nullptr,
            .get_number_of_platform_modes = nullptr,
            .get_voter_list = nullptr,
        },
    .lock = PTHREAD_MUTEX_INITIALIZER,
    .boostpulse_fd = -1,
    .boostpulse_warned = 0,
    .pulse_writers = nullptr,
};

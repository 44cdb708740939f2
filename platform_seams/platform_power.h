// The hardware-module records and the power module interface: hw_module_t,
// hw_module_methods_t, HARDWARE_MODULE_TAG, HARDWARE_HAL_API_VERSION,
// power_module, power_hint_t, POWER_HINT_INTERACTION, POWER_HARDWARE_MODULE_ID
// and POWER_MODULE_API_VERSION_0_2.
//
// The only place that names the headers providing them: the platform's
// <hardware/hardware.h> and <hardware/power.h> (libhardware_headers) in the
// device build, our stand-in platform/hardware/hardware_module.h in the host
// build.
#ifndef KESTREL_PLATFORM_POWER_H
#define KESTREL_PLATFORM_POWER_H

#ifdef KESTREL_DEVICE_BUILD
#include <hardware/hardware.h>
#include <hardware/power.h>
#else
#include "hardware_module.h"
#endif

#endif  // KESTREL_PLATFORM_POWER_H

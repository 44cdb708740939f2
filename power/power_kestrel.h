// power.kestrel: the power module the platform loads by the id "power".
//
// The library exports one symbol, `HMI`. The platform reads its leading
// `power_module` and calls `init`, `setInteractive` and `powerHint` through
// it; the fields after it belong to the module and are guarded by `lock`.
#ifndef POWER_POWER_KESTREL_H
#define POWER_POWER_KESTREL_H

#include <pthread.h>

#include "platform_power.h"

#ifdef __cplusplus
extern "C" {
#endif

// A pulse writer in flight (defined by the hint path).
struct PulseWriter;

typedef struct PowerKestrelModule {
    power_module base;
    pthread_mutex_t lock;
    int boostpulse_fd;      // open boostpulse file, -1 while none is open
    int boostpulse_warned;  // 1 after obtaining the file failed; 0 after a pulse write failed
    // Pulse writes running unlocked, each on the descriptor it took under
    // `lock`; a descriptor that left `boostpulse_fd` is closed by the last of
    // its writers.
    struct PulseWriter *pulse_writers;
} PowerKestrelModule;

extern PowerKestrelModule HMI;

#ifdef __cplusplus
}
#endif

#endif  // POWER_POWER_KESTREL_H

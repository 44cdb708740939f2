// fusiond's start-up settings: what it tells the compass and the fusion library
// before the first cycle. The daemon, its probes and the cycle benchmark take
// them from here (the calibration it falls back on lives in data_files.h).
#ifndef KESTREL_DAEMON_DAEMON_SETTINGS_H
#define KESTREL_DAEMON_DAEMON_SETTINGS_H

#include <stdint.h>

#include "fusion.h"

// compass_init
constexpr int16_t kGravityCounts = 1000;  // compass gravity unit
constexpr int16_t kFieldRange = 1000;     // compass field range, counts

// Fusion library configuration.
constexpr int32_t kFusionMode = FUSION_MODE_BLEND;
constexpr int32_t kSmoothingEnabled = 1;
constexpr int32_t kGyroHeadingEnabled = 0;
// FUSION_PARAM_SMOOTHING_EXPONENT, stored truncated: the exponent becomes 0.
constexpr float kSmoothingExponent = 0.1f;

#endif  // KESTREL_DAEMON_DAEMON_SETTINGS_H

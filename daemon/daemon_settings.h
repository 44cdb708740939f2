// fusiond's start-up settings: what it tells the compass and the fusion library
// before the first cycle, and the calibration it falls back on when the file
// yields none. The daemon, its probes and the cycle benchmark take them from here.
#ifndef KESTREL_DAEMON_DAEMON_SETTINGS_H
#define KESTREL_DAEMON_DAEMON_SETTINGS_H

#include <stdint.h>

#include "fusion.h"

// compass_init
constexpr int16_t kGravityCounts = 1000;  // compass gravity unit
constexpr int16_t kFieldRange = 1000;     // compass field range, counts

// Offsets and accuracy level used when the calibration file yields nothing.
constexpr int32_t kDefaultOffsetX = 100;  // counts
constexpr int32_t kDefaultOffsetY = 230;
constexpr int32_t kDefaultOffsetZ = 1450;
constexpr int32_t kDefaultStoredLevel = 3;

// Fusion library configuration.
constexpr int32_t kFusionMode = FUSION_MODE_BLEND;
constexpr int32_t kSmoothingEnabled = 1;
constexpr int32_t kGyroHeadingEnabled = 0;
// FUSION_PARAM_SMOOTHING_EXPONENT, stored truncated: the exponent becomes 0.
constexpr float kSmoothingExponent = 0.1f;

#endif  // KESTREL_DAEMON_DAEMON_SETTINGS_H

// The daemon's use of the fusion library. Start-up: configuration and the
// restore of the learned state. Every reported cycle: one fusion_update on the
// sample, the compass offsets and angles, report words 6 to 14, and
// periodically a save of the learned state.
#ifndef KESTREL_DAEMON_FUSION_STAGE_H
#define KESTREL_DAEMON_FUSION_STAGE_H

#include <stdint.h>

#include "fusion.h"
#include "input_device.h"
#include "sensor_report.h"

// A state save every 20,002 reported cycles: in the 20,002nd after start and
// every 20,002 after that.
constexpr int32_t kFusionStateSavePeriod = 20002;

// Runs after compass_init, before compass_enable_continuous_calibration.
void fusion_stage_configure(void);

// Runs after the calibration file is loaded, before the first cycle.
void fusion_stage_restore(void);

// Accelerometer count at 1024 per g rescaled to the fusion input's 1000 per g,
// truncating toward zero (-1 gives 0, -1025 gives -1000).
int32_t fusion_stage_accel(int16_t raw);

// The fusion input of one cycle: rescaled accelerometer, magnetometer minus the
// offsets after this cycle's compass update, raw gyroscope, compass angles, time.
FusionInput fusion_stage_input(const SensorSample *sample, int16_t ox, int16_t oy, int16_t oz,
                               int16_t azimuth, int16_t pitch, int16_t roll);

// Words 6 to 14 from one fusion result: gravity, linear acceleration and the
// quaternion's x, y, z, the latter negated when w < 0 (NaN and -0.0 are not).
void fusion_stage_fill_words(SensorReport *report, FusionOutput out);

// One reported cycle's fusion step into *out. Returns 1 in the last call of
// every kFusionStateSavePeriod, when the state is due to be saved
// (fusion_stage_save), else 0.
int fusion_stage_cycle(const SensorSample *sample, int16_t ox, int16_t oy, int16_t oz,
                       int16_t azimuth, int16_t pitch, int16_t roll, FusionOutput *out);

// Exports the fusion state and writes it to its file (a failure is logged).
void fusion_stage_save(void);

// The input device is back after a time without it: the next fusion step takes
// the attitude from its accelerometer and magnetometer alone, as the first step
// after start does, instead of turning the attitude of before the gap by the
// gyroscope over the whole gap and blending from there.
void fusion_stage_resume(void);

#endif  // KESTREL_DAEMON_FUSION_STAGE_H

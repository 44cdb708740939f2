// What one fusiond cycle computes from its sample, without any I/O: the compass
// update, the calibration rule and the fusion step (daemon_cycle_compute), then
// the report words from those results (daemon_fill_report). The daemon's cycle
// runs both; the cycle benchmark runs daemon_cycle_compute, the same routine.
#ifndef KESTREL_DAEMON_CYCLE_COMPUTE_H
#define KESTREL_DAEMON_CYCLE_COMPUTE_H

#include <stdint.h>

#include "fusion.h"
#include "input_device.h"
#include "sensor_report.h"

// The results of one cycle's computation and what is left for the caller.
struct CycleOutcome {
    int reported;           // 0: the compass has no offsets; nothing else ran, no report
    int save_calibration;   // nonzero: write offsets and level to the calibration file
    int16_t offsets[3];     // the offsets after this cycle's compass update
    int32_t level;          // the accuracy level to write with them
    int save_fusion_state;  // nonzero: this reported cycle is due to save the fusion state
    int16_t azimuth;        // compass angles, whole degrees
    int16_t pitch;
    int16_t roll;
    FusionOutput fusion;  // this cycle's fusion result
};

// Runs the compass update on the sample and, when the compass has offsets, the
// calibration rule (which updates *last_accuracy and raises *stored_level) and
// the fusion step.
void daemon_cycle_compute(const SensorSample *sample, int32_t *stored_level, int32_t *last_accuracy,
                          CycleOutcome *outcome);

// The report's words 0 to 15 from a reported cycle's outcome; the others keep
// their values.
void daemon_fill_report(const SensorSample *sample, const CycleOutcome *outcome,
                        int32_t last_accuracy, SensorReport *report);

#endif  // KESTREL_DAEMON_CYCLE_COMPUTE_H

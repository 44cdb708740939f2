// What one fusiond cycle computes between its sample and its report, without
// any I/O: the compass update, the calibration rule, the fusion step and every
// report word. The daemon's cycle and the cycle benchmark both run this routine.
#ifndef KESTREL_DAEMON_CYCLE_COMPUTE_H
#define KESTREL_DAEMON_CYCLE_COMPUTE_H

#include <stdint.h>

#include "input_device.h"
#include "sensor_report.h"

// What is left for the caller to do once the computation has run.
struct CycleOutcome {
    int reported;           // 0: the compass has no offsets; nothing else ran, no report
    int save_calibration;   // nonzero: write offsets and level to the calibration file
    int16_t offsets[3];     // the offsets after this cycle's compass update
    int32_t level;          // the accuracy level to write with them
    int save_fusion_state;  // nonzero: this reported cycle is due to save the fusion state
};

// Runs the compass update on the sample and, when the compass has offsets, the
// calibration rule (which updates *last_accuracy and raises *stored_level), the
// fusion step and the report's words 0 to 15. Words the routine does not fill
// keep their values.
CycleOutcome daemon_cycle_compute(const SensorSample *sample, int32_t *stored_level,
                                  int32_t *last_accuracy, SensorReport *report);

#endif  // KESTREL_DAEMON_CYCLE_COMPUTE_H

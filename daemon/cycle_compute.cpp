/*
 * Takes one sensor sample through the compass and the fusion stage and collects what the caller
 * should report and save. The report step belongs after the compute step of the same cycle,
 * because it reads the outcome and also the disturbance flag held in the compass state. The stored
 * level and last accuracy are the caller's and carry over between cycles.
 */
#include "cycle_compute.h"

#include "compass.h"
#include "float_to_int32.h"
#include "fusion_stage.h"

void daemon_cycle_compute(const SensorSample *sample, int32_t *stored_level, int32_t *last_accuracy,
                          CycleOutcome *outcome) {
    outcome->reported = 0;
    outcome->save_calibration = 0;
    outcome->save_fusion_state = 0;

    int16_t bx;
    int16_t by;
    int16_t bz;
    // Read before the update, so that offsets changed by its calibration step can be told from the
    // old ones.
    compass_get_offsets(&bx, &by, &bz);

    CompassSample compass_sample;
    compass_sample.accel_x = sample->accel_x;
    compass_sample.accel_y = sample->accel_y;
    compass_sample.accel_z = sample->accel_z;
    compass_sample.mag_x = sample->mag_x;
    compass_sample.mag_y = sample->mag_y;
    compass_sample.mag_z = sample->mag_z;
    compass_sample.time_ms = sample->time_ms;
    compass_update(&compass_sample);

    // On this path only the three flags are written, so the other outcome fields are valid only
    // when reported is 1.
    if (compass_has_offsets() == 0) {
        return;
    }
    outcome->reported = 1;

    int16_t ox;
    int16_t oy;
    int16_t oz;
    compass_get_offsets(&ox, &oy, &oz);
    outcome->offsets[0] = ox;
    outcome->offsets[1] = oy;
    outcome->offsets[2] = oz;
    if (ox != bx || oy != by || oz != bz) {
        const int32_t accuracy = float_to_int32_saturated(compass_get_accuracy());
        *last_accuracy = accuracy;
        // An equal level saves again; with 5 stored, new offsets of accuracy 4 are used but not
        // saved.
        if (accuracy >= *stored_level) {
            outcome->save_calibration = 1;
            outcome->level = accuracy;
            *stored_level = accuracy;
        }
    }

    outcome->azimuth = compass_get_azimuth();
    outcome->pitch = compass_get_pitch();
    outcome->roll = compass_get_roll();
    outcome->save_fusion_state = fusion_stage_cycle(
        sample, ox, oy, oz, outcome->azimuth, outcome->pitch, outcome->roll, &outcome->fusion);
}

void daemon_fill_report(const SensorSample *sample, const CycleOutcome *outcome,
                        int32_t last_accuracy, SensorReport *report) {
    fusion_stage_fill_words(report, outcome->fusion);
    fill_compass_words(report, sample->mag_x, sample->mag_y, sample->mag_z, outcome->offsets[0],
                       outcome->offsets[1], outcome->offsets[2], outcome->azimuth, outcome->pitch,
                       outcome->roll);
    report->accuracy = accuracy_class(last_accuracy, compass_is_disturbed());
}

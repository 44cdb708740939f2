// Compass library: hard-iron offset calibration of the magnetometer, magnetic
// disturbance test and tilt-compensated azimuth, pitch and roll.
//
// All state lives in one process-wide record inside the library. Every function
// must be called from one thread; none reports an error.
#ifndef KESTREL_COMPASS_COMPASS_H
#define KESTREL_COMPASS_COMPASS_H

#include <stdint.h>

// One raw sample as the daemon reads it (16 bytes).
typedef struct CompassSample {
    int16_t accel_x;  // accelerometer counts (1 g reads as gravity_counts)
    int16_t accel_y;
    int16_t accel_z;
    int16_t mag_x;  // magnetometer counts
    int16_t mag_y;
    int16_t mag_z;
    int32_t time_ms;  // time stamp, carried through, never computed with
} CompassSample;

// Parameter ids of compass_set_parameter.
enum {
    COMPASS_PARAM_SEARCH_CYCLES = 1,  // calls one calibration search is spread over
    COMPASS_PARAM_FILTER_SCALE = 2,   // divisor of the input filter's change measure
};

// Puts the library into its working state: no offsets, accuracy 0, orientation 0,
// continuous calibration on, empty sample store. field_range / 4 becomes the
// length unit of every calibration threshold.
void compass_init(int16_t gravity_counts, int16_t field_range);
// Clears what compass_init clears, keeping gravity_counts and the field unit.
void compass_reset(void);

void compass_set_offsets(int16_t x, int16_t y, int16_t z);
void compass_get_offsets(int16_t *x, int16_t *y, int16_t *z);
uint8_t compass_has_offsets(void);
// Quality of the offsets last found by the calibration (a whole number).
float compass_get_accuracy(void);
uint8_t compass_is_disturbed(void);

// Degrees, truncated toward zero.
int16_t compass_get_azimuth(void);
int16_t compass_get_pitch(void);
int16_t compass_get_roll(void);
// Best solution count of the calibration searches in percent of 36.
uint16_t compass_get_calibration_progress(void);

void compass_enable_continuous_calibration(void);
void compass_disable_continuous_calibration(void);
float compass_get_constant(void);
void compass_set_parameter(int32_t id, float value);

// One cycle: filters the sample, feeds the calibration, tests for disturbance
// and recomputes azimuth, pitch and roll.
void compass_update(const CompassSample *sample);

#endif  // KESTREL_COMPASS_COMPASS_H

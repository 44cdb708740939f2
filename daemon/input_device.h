// Discovery of the "sensors" input device and the per-cycle poll of its axes.
#ifndef KESTREL_DAEMON_INPUT_DEVICE_H
#define KESTREL_DAEMON_INPUT_DEVICE_H

#include <stdint.h>

// The folder of the input nodes, and the name of the device the daemon and its
// field tools read (the rig and the device-cost guest take both from here).
constexpr char kInputDir[] = "/dev/input";
constexpr char kSensorDeviceName[] = "sensors";

// One raw sample: the low 16 bits of each axis value, and the time stamp.
typedef struct SensorSample {
    int16_t accel_x;  // ABS_X, 1024 counts per g
    int16_t accel_y;  // ABS_Y
    int16_t accel_z;  // ABS_Z
    int16_t mag_x;    // ABS_HAT0X
    int16_t mag_y;    // ABS_HAT0Y
    int16_t mag_z;    // ABS_BRAKE
    int16_t gyro_x;   // ABS_RX
    int16_t gyro_y;   // ABS_RY
    int16_t gyro_z;   // ABS_RZ
    int32_t time_ms;  // CLOCK_MONOTONIC, low 32 bits of the millisecond count
} SensorSample;

// Descriptor of the sensor input device, -1 when none was found.
extern int input_fd;

// Open read-only descriptor of the first node under "/dev/input" whose device
// name equals name, or -1 (logged once when no node matched).
int find_input_device(const char *name);

// The same scan, without the log line.
int scan_input_devices(const char *name);

// What read_device_sample gave.
constexpr int kNoDeviceSample = 0;     // no device: nothing in the sample to use
constexpr int kDeviceSample = 1;       // a sample of the device
constexpr int kFoundDeviceSample = 2;  // the first sample of a device found again

// The daemon's sample of one cycle: every axis the device answered refreshed
// (one that failed otherwise keeps its value), or kNoDeviceSample when there is
// no device: none since start-up, or it went away in this cycle (an axis query
// failed with ENODEV; logged once, its descriptor closed). Without a device the
// node named name is looked for once every 100 calls (the first time 100 calls
// after start-up or the loss); a node found is logged once and read in the same
// call, which gives kFoundDeviceSample.
int read_device_sample(const char *name, SensorSample *sample);

// Refreshes time_ms and every axis that input_fd answers; a failed axis keeps
// its previous value. Always returns 0.
int read_sensor_sample(SensorSample *sample);

// Refreshes the sample as read_sensor_sample does, and returns how many of the
// nine axis queries failed with ENODEV: the device is gone (unplugged, its
// driver unbound) and the descriptor will never answer again.
int poll_sensor_axes(SensorSample *sample);

// CLOCK_MONOTONIC in nanoseconds; 0 if the clock cannot be read.
int64_t monotonic_time_ns(void);

// Milliseconds of a nanosecond count, wrapped to their low 32 bits.
int32_t sample_time_ms(int64_t ns);

// The low 16 bits of an axis value, read back as a signed number.
int16_t axis_value_low16(int32_t value);

#endif  // KESTREL_DAEMON_INPUT_DEVICE_H

// The record fusiond hands to the report driver once per reported cycle, and
// the conversions that fill it.
#ifndef KESTREL_DAEMON_SENSOR_REPORT_H
#define KESTREL_DAEMON_SENSOR_REPORT_H

#include <linux/ioctl.h>
#include <stddef.h>
#include <stdint.h>

// The report driver's node: the daemon opens it, the rig and the emulated
// machine stand in for it, and the device's start-up and policy files name it.
constexpr char kReportDevicePath[] = "/dev/sensor_report";

// 17 little-endian int32 words, word i at byte offset 4 * i.
typedef struct SensorReport {
    int32_t magnetic_x;  // thousandths of a uT (offset-corrected counts / 10 * 1000)
    int32_t magnetic_y;
    int32_t magnetic_z;
    int32_t azimuth;  // thousandths of a degree
    int32_t pitch;
    int32_t roll;
    int32_t gravity_x;  // m/s^2 * 1e8, filled by the fusion stage
    int32_t gravity_y;
    int32_t gravity_z;
    int32_t linear_accel_x;  // m/s^2 * 1e8, filled by the fusion stage
    int32_t linear_accel_y;
    int32_t linear_accel_z;
    int32_t rotation_x;  // attitude quaternion * 1e8, filled by the fusion stage
    int32_t rotation_y;
    int32_t rotation_z;
    int32_t accuracy;  // magnetometer accuracy class 0..3
    int32_t reserved;  // never assigned; stays 0
} SensorReport;

static_assert(sizeof(SensorReport) == 68, "the driver reads 68 bytes");
static_assert(offsetof(SensorReport, rotation_z) == 56, "word 14 at byte 56");
static_assert(offsetof(SensorReport, reserved) == 64, "word 16 at byte 64");

// Write-direction request of type 's', number 1, argument size 68.
#define SENSOR_IOCTL_REPORT _IOW('s', 1, SensorReport)
static_assert(SENSOR_IOCTL_REPORT == 0x40447301, "request number the driver expects");

// Accuracy class 0..3 of the report from the accuracy taken at the latest offset
// change; a disturbed field caps it at 1.
int32_t accuracy_class(int32_t last_accuracy, int disturbed);

// Words 0 to 5: the offset-corrected field and the three compass angles.
void fill_compass_words(SensorReport *report, int16_t mag_x, int16_t mag_y, int16_t mag_z,
                        int16_t ox, int16_t oy, int16_t oz, int16_t azimuth, int16_t pitch,
                        int16_t roll);

#endif  // KESTREL_DAEMON_SENSOR_REPORT_H

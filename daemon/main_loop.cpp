#include "main_loop.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "compass.h"
#include "data_files.h"
#include "fusion_stage.h"
#include "input_device.h"
#include "sensor_report.h"

namespace {

constexpr int16_t kGravityCounts = 1000;  // compass gravity unit
constexpr int16_t kFieldRange = 1000;     // compass field range, counts
constexpr char kSensorDeviceName[] = "sensors";
constexpr char kReportDevicePath[] = "/dev/sensor_report";
constexpr int kCycleSleepMs = 10;

// Everything the daemon owns besides input_fd; lives for the whole run.
struct DaemonState {
    int report_fd;
    int32_t stored_level;   // accuracy level the calibration file holds; only rises
    int32_t last_accuracy;  // truncated compass accuracy at the latest offset change
    SensorSample sample;    // persists so that a failed axis keeps its value
    SensorReport report;    // words the daemon never assigns stay 0
};

DaemonState g_daemon = {-1, 0, 0, {}, {}};

// Low 16 bits, two's complement.
int16_t narrow_to_int16(int32_t value) {
    return axis_value_low16(value);
}

}  // namespace

void sleep_ms(int ms) {
    usleep(static_cast<useconds_t>(1000 * ms));
}

void daemon_start(void) {
    g_daemon.stored_level = 0;
    compass_init(kGravityCounts, kFieldRange);
    fusion_stage_configure();
    compass_enable_continuous_calibration();
    input_fd = find_input_device(kSensorDeviceName);
    g_daemon.report_fd = open(kReportDevicePath, O_RDONLY);

    int32_t x = 0;
    int32_t y = 0;
    int32_t z = 0;
    const int loaded = load_calibration(&x, &y, &z, &g_daemon.stored_level);
    if (loaded == 0) {
        compass_set_offsets(narrow_to_int16(x), narrow_to_int16(y), narrow_to_int16(z));
    } else {
        x = CALIBRATION_DEFAULT_X;
        y = CALIBRATION_DEFAULT_Y;
        z = CALIBRATION_DEFAULT_Z;
        g_daemon.stored_level = CALIBRATION_DEFAULT_LEVEL;
        compass_set_offsets(narrow_to_int16(x), narrow_to_int16(y), narrow_to_int16(z));
        if (loaded != CALIBRATION_UNREADABLE) {
            save_calibration(x, y, z, g_daemon.stored_level);
        }
    }
    fusion_stage_restore();
    g_daemon.last_accuracy = 0;
}

void daemon_cycle(void) {
    SensorSample *const sample = &g_daemon.sample;
    read_sensor_sample(sample);

    int16_t bx;
    int16_t by;
    int16_t bz;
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

    if (compass_has_offsets() == 0) {
        sleep_ms(kCycleSleepMs);
        return;
    }

    int16_t ox;
    int16_t oy;
    int16_t oz;
    compass_get_offsets(&ox, &oy, &oz);
    if (ox != bx || oy != by || oz != bz) {
        const int32_t accuracy = report_word(compass_get_accuracy());
        g_daemon.last_accuracy = accuracy;
        if (accuracy >= g_daemon.stored_level) {
            save_calibration(ox, oy, oz, accuracy);
            g_daemon.stored_level = accuracy;
        }
    }

    const int16_t azimuth = compass_get_azimuth();
    const int16_t pitch = compass_get_pitch();
    const int16_t roll = compass_get_roll();

    SensorReport *const report = &g_daemon.report;
    fusion_stage_cycle(sample, ox, oy, oz, azimuth, pitch, roll, report);
    fill_compass_words(report, sample->mag_x, sample->mag_y, sample->mag_z, ox, oy, oz, azimuth,
                       pitch, roll);
    report->accuracy = accuracy_class(g_daemon.last_accuracy, compass_is_disturbed());
    ioctl(g_daemon.report_fd, SENSOR_IOCTL_REPORT, report);
    sleep_ms(kCycleSleepMs);
}

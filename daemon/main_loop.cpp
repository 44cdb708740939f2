#include "main_loop.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "compass.h"
#include "cycle_compute.h"
#include "daemon_settings.h"
#include "data_files.h"
#include "fusion_stage.h"
#include "input_device.h"
#include "sensor_report.h"

namespace {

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

void daemon_configure_libraries(void) {
    compass_init(kGravityCounts, kFieldRange);
    fusion_stage_configure();
    compass_enable_continuous_calibration();
}

void daemon_start(void) {
    g_daemon.stored_level = 0;
    daemon_configure_libraries();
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
    // Without the device nothing runs but the wait for it: no sample it did not
    // give reaches the compass calibration or the fusion library's learning, no
    // report claims one, and no cycle counts toward the fusion state's save.
    const int got = read_device_sample(kSensorDeviceName, &g_daemon.sample);
    if (got == kNoDeviceSample) {
        sleep_ms(kCycleSleepMs);
        return;
    }
    if (got == kFoundDeviceSample) {
        fusion_stage_resume();
    }
    CycleOutcome outcome;
    daemon_cycle_compute(&g_daemon.sample, &g_daemon.stored_level, &g_daemon.last_accuracy,
                         &outcome);
    // The computation does no I/O; the files are written, in this order, before
    // the report is sent.
    if (outcome.reported != 0) {
        daemon_fill_report(&g_daemon.sample, &outcome, g_daemon.last_accuracy, &g_daemon.report);
        if (outcome.save_calibration != 0) {
            save_calibration(outcome.offsets[0], outcome.offsets[1], outcome.offsets[2],
                             outcome.level);
        }
        if (outcome.save_fusion_state != 0) {
            fusion_stage_save();
        }
        ioctl(g_daemon.report_fd, SENSOR_IOCTL_REPORT, &g_daemon.report);
    }
    sleep_ms(kCycleSleepMs);
}

void daemon_run(void) {
    daemon_start();
    for (;;) {
        daemon_cycle();
    }
}

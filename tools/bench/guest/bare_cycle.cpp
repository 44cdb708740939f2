// bare_cycle: fusiond's cycle with nothing computed, for measure-device-cost
// only (never shipped): the same routines read the nine axes and the clock,
// the same request sends a report (all words 0) and the same sleep follows, so
// what it costs is what the polling costs.
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/ioctl.h>

#include "input_device.h"
#include "main_loop.h"
#include "sensor_report.h"

namespace {

constexpr char kSensorDeviceName[] = "sensors";
constexpr int kCycleSleepMs = 10;  // fusiond's sleep after each report

}  // namespace

int main() {
    input_fd = find_input_device(kSensorDeviceName);
    const int report_fd = open(kReportDevicePath, O_RDONLY);
    if (input_fd < 0 || report_fd < 0) {
        fprintf(stderr, "bare_cycle: no \"%s\" device or no %s\n", kSensorDeviceName,
                kReportDevicePath);
        return 1;
    }
    SensorSample sample;
    memset(&sample, 0, sizeof(sample));
    SensorReport report;
    memset(&report, 0, sizeof(report));
    for (;;) {
        read_sensor_sample(&sample);
        ioctl(report_fd, SENSOR_IOCTL_REPORT, &report);
        sleep_ms(kCycleSleepMs);
    }
}

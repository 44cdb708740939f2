// bare_cycle: fusiond's cycle with nothing computed, for measure-device-cost
// only (never shipped): the same routines read the nine axes and the clock,
// the same request sends a report (all words 0) and the same sleep follows, so
// what it costs is what the polling costs.
//
//   bare_cycle [--reports N]
//
// With --reports 2 it sends each report twice in a row: the report driver's
// counts between the two are one whole report round trip and nothing else,
// the report device's share of the cycle.
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>

#include "input_device.h"
#include "main_loop.h"
#include "sensor_report.h"

namespace {

constexpr int kCycleSleepMs = 10;  // fusiond's sleep after each report
constexpr int kMaxReports = 2;

}  // namespace

int main(int argc, char **argv) {
    int reports = 1;
    if (argc == 3 && strcmp(argv[1], "--reports") == 0) {
        reports = atoi(argv[2]);
    }
    if ((argc != 1 && argc != 3) || reports < 1 || reports > kMaxReports) {
        fprintf(stderr, "usage: bare_cycle [--reports 1|2]\n");
        return 2;
    }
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
        for (int k = 0; k < reports; ++k) {
            ioctl(report_fd, SENSOR_IOCTL_REPORT, &report);
        }
        sleep_ms(kCycleSleepMs);
    }
}

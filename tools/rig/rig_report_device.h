// The report device: "/dev/sensor_report" and its one request, every record
// it carries captured in order into reports.bin.
#ifndef KESTREL_TOOLS_RIG_RIG_REPORT_DEVICE_H
#define KESTREL_TOOLS_RIG_RIG_REPORT_DEVICE_H

#include <stdint.h>

namespace rig {

// rig.conf's no_report_device.
void report_device_set_missing();

int report_device_open();
int report_device_ioctl(unsigned long request, void *arg);
int report_device_close(int fd);

// Writes the records still buffered to reports.bin.
void report_device_flush();
int64_t report_device_reports();

}  // namespace rig

#endif  // KESTREL_TOOLS_RIG_RIG_REPORT_DEVICE_H

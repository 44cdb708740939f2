// Instruction counters of one process, user and kernel apart.
#include "process_counters.h"

#include <linux/perf_event.h>
#include <string.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

// One counter of the instructions pid retires in user mode or in the kernel;
// it follows pid to whichever CPU runs it and counts only while it runs.
int open_counter(pid_t pid, bool user) {
    struct perf_event_attr attr;
    memset(&attr, 0, sizeof(attr));
    attr.type = PERF_TYPE_HARDWARE;
    attr.size = sizeof(attr);
    attr.config = PERF_COUNT_HW_INSTRUCTIONS;
    attr.exclude_user = user ? 0 : 1;
    attr.exclude_kernel = user ? 1 : 0;
    attr.exclude_hv = 1;
    return static_cast<int>(syscall(__NR_perf_event_open, &attr, pid, -1, -1, 0));
}

bool read_counter(int fd, uint64_t *value) {
    return read(fd, value, sizeof(*value)) == static_cast<ssize_t>(sizeof(*value));
}

}  // namespace

bool open_process_counters(pid_t pid, ProcessCounters *counters) {
    counters->user_fd = open_counter(pid, true);
    counters->kernel_fd = counters->user_fd < 0 ? -1 : open_counter(pid, false);
    return counters->kernel_fd >= 0;
}

bool read_process_counters(const ProcessCounters &counters, uint64_t *user, uint64_t *kernel) {
    return read_counter(counters.user_fd, user) && read_counter(counters.kernel_fd, kernel);
}

// Instruction counters of one process, user and kernel apart, read from outside
// it (perf_event_open on the guest's PMU; exact under qemu's -icount).
#pragma once

#include <stdint.h>
#include <sys/types.h>

struct ProcessCounters {
    int user_fd;
    int kernel_fd;
};

// Starts counting the instructions pid retires from now on; false (errno set)
// when the kernel offers no such counter.
bool open_process_counters(pid_t pid, ProcessCounters *counters);

// The counts so far; false when a counter cannot be read.
bool read_process_counters(const ProcessCounters &counters, uint64_t *user, uint64_t *kernel);

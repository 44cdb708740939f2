// The rig's start and end: RIG_DIR and its files read before the program's own
// code runs (so that what the rig refuses stops the program before anything
// happens), the stats written when the process stops.
#include "rig_session.h"

#include <errno.h>
#include <fcntl.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "rig_allocations.h"
#include "rig_clock.h"
#include "rig_conf.h"
#include "rig_data_files.h"
#include "rig_log_calls.h"
#include "rig_oplog.h"
#include "rig_protocol.h"
#include "rig_real.h"
#include "rig_refusal.h"
#include "rig_report_device.h"
#include "rig_stream.h"
#include "rig_text.h"

namespace rig {

namespace {

constexpr size_t kPathMax = 4096;
constexpr size_t kDirMaxBytes = kPathMax - 64;  // room for the rig's own names below RIG_DIR
constexpr size_t kStatsBytes = 1024;

bool g_initialised;
bool g_active;
bool g_stopping;
char g_dir[kPathMax];

void stat_line(char *out, size_t size, size_t *at, const char *key, int64_t value) {
    *at = append(out, size, *at, key);
    *at = append(out, size, *at, " ");
    *at = append_int(out, size, *at, value);
    *at = append(out, size, *at, "\n");
}

// Without its directory the rig would run the program on nothing at all.
void check_dir() {
    const int fd = real.open(g_dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        const Place itself = {nullptr, 0};
        refuse(&itself, RIG_DIR_ENV " is not a directory the rig can open", nullptr);
    }
    real.close(fd);
}

}  // namespace

void rig_init() {
    if (g_initialised) {
        return;
    }
    g_initialised = true;
    allocations_pause();
    resolve_allocator();
    resolve_real();
    const char *dir = getenv(RIG_DIR_ENV);
    if (dir != nullptr && dir[0] != '\0') {
        if (strlen(dir) > kDirMaxBytes) {
            refuse_beyond(nullptr, RIG_DIR_ENV " is longer than the rig takes, bytes:",
                          static_cast<int64_t>(kDirMaxBytes), nullptr);
        }
        g_active = true;
        append(g_dir, sizeof(g_dir), 0, dir);
        check_dir();
        // The harness's sign that the preload took.
        const int marker = open_rig_file(RIG_STARTED_FILE, O_WRONLY | O_CREAT | O_TRUNC);
        if (marker >= 0) {
            real.close(marker);
        }
        load_conf();
        load_stream();
        check_conf_against_stream();
        clock_start();
        oplog_open();
        log_calls_open();
    }
    allocations_resume();
}

bool rig_active() {
    return g_active;
}

const char *rig_dir() {
    return g_dir;
}

int open_rig_file(const char *name, int flags) {
    char path[kPathMax];
    size_t at = append(path, sizeof(path), 0, g_dir);
    at = append(path, sizeof(path), at, "/");
    append(path, sizeof(path), at, name);
    return real.open(path, flags | O_CLOEXEC, 0666);
}

void write_stats() {
    report_device_flush();
    const int fd = open_rig_file(RIG_STATS_FILE, O_WRONLY | O_CREAT | O_TRUNC);
    if (fd < 0) {
        return;
    }
    const AllocationCounts allocs = allocation_counts();
    char text[kStatsBytes];
    size_t at = 0;
    stat_line(text, sizeof(text), &at, "cycles", clock_cycles());
    stat_line(text, sizeof(text), &at, "reports", report_device_reports());
    stat_line(text, sizeof(text), &at, "startup_allocs", allocs.startup);
    stat_line(text, sizeof(text), &at, "cycle_allocs", allocs.cycles);
    stat_line(text, sizeof(text), &at, "max_cycle_allocs", allocs.max_cycle);
    stat_line(text, sizeof(text), &at, "save_cycles", allocs.save_cycles);
    stat_line(text, sizeof(text), &at, "save_cycle_allocs", allocs.save_cycle_allocs);
    stat_line(text, sizeof(text), &at, "data_ops", data_ops());
    stat_line(text, sizeof(text), &at, "clock_ns", clock_now_ns());
    write_fully(fd, text, at);
    real.close(fd);
}

void stop_process() {
    g_stopping = true;
    write_stats();
    _exit(0);
}

}  // namespace rig

__attribute__((constructor)) static void rig_start() {
    rig::rig_init();
}

// A process that ends on its own (a tool, not fusiond) still leaves its records.
__attribute__((destructor)) static void rig_finish() {
    if (rig::g_active && !rig::g_stopping) {
        rig::write_stats();
    }
}

// rig_runner: runs fusiond in the device rig on a motion stream and writes the
// captured reports as text, one line per report (17 words, then a readable form).
//
//   rig_runner [--arm BUILD_DIR] [--fusiond PATH --rig PATH [--emulator CMD]]
//              [--calibration FILE] [--state FILE] [--work-us US] [--keep DIR]
//              [--table EVERY] [--show-files] STREAM REPORTS
//
// REPORTS "-" writes to standard output. --arm runs the ARMv7 build found in
// BUILD_DIR under qemu-arm with that build's own rig library. --calibration and
// --state seed "/data/sensor" with existing files. --table prints every EVERY-th
// report as time, azimuth, pitch, roll, field strength and accuracy.
#include <sys/stat.h>
#include <time.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "rig_harness.h"

namespace {

constexpr char kArmEmulator[] = "qemu-arm -L /usr/arm-linux-gnueabihf";
constexpr double kCyclePeriodMs = 10.0;  // the daemon's sleep
constexpr mode_t kDataDirMode = 0777;
constexpr double kWordsPerMicrotesla = 1000.0;
constexpr double kWordsPerDegree = 1000.0;

int usage() {
    std::fprintf(
        stderr,
        "usage: rig_runner [--arm BUILD_DIR] [--fusiond PATH --rig PATH [--emulator CMD]]\n"
        "                  [--calibration FILE] [--state FILE] [--work-us US]\n"
        "                  [--keep DIR] [--table EVERY] [--show-files] STREAM REPORTS\n");
    return 2;
}

double wall_seconds() {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

bool copy_file(const std::string &from, const std::string &to) {
    std::string bytes;
    return rig_read_text(from, &bytes) && rig_write_text(to, bytes);
}

void print_table(const std::vector<RigReport> &reports, int every, double period_ms) {
    std::printf("%9s %8s %7s %7s %9s %8s\n", "time s", "azimuth", "pitch", "roll", "field uT",
                "accuracy");
    for (size_t k = 0; k < reports.size(); k += static_cast<size_t>(every)) {
        const RigReport &r = reports[k];
        const double bx = r[0] / kWordsPerMicrotesla;
        const double by = r[1] / kWordsPerMicrotesla;
        const double bz = r[2] / kWordsPerMicrotesla;
        std::printf("%9.2f %8.0f %7.0f %7.0f %9.1f %8d\n",
                    static_cast<double>(k) * period_ms / 1000.0, r[3] / kWordsPerDegree,
                    r[4] / kWordsPerDegree, r[5] / kWordsPerDegree,
                    std::sqrt(bx * bx + by * by + bz * bz), r[15]);
    }
}

}  // namespace

int main(int argc, char **argv) {
    std::string fusiond = RIG_DEFAULT_FUSIOND;
    std::string library = RIG_DEFAULT_LIBRARY;
    std::string emulator = RIG_DEFAULT_EMULATOR;
    std::string calibration;
    std::string state;
    std::string keep;
    long work_us = 0;
    int table_every = 0;
    bool show_files = false;
    std::vector<std::string> positional;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool has_value = i + 1 < argc;
        if (arg == "--arm" && has_value) {
            const std::string build = argv[++i];
            fusiond = build + "/daemon/fusiond";
            library = build + "/tools/rig/librig.so";
            emulator = kArmEmulator;
        } else if (arg == "--fusiond" && has_value) {
            fusiond = argv[++i];
        } else if (arg == "--rig" && has_value) {
            library = argv[++i];
        } else if (arg == "--emulator" && has_value) {
            emulator = argv[++i];
        } else if (arg == "--calibration" && has_value) {
            calibration = argv[++i];
        } else if (arg == "--state" && has_value) {
            state = argv[++i];
        } else if (arg == "--work-us" && has_value) {
            work_us = std::atol(argv[++i]);
        } else if (arg == "--keep" && has_value) {
            keep = argv[++i];
        } else if (arg == "--table" && has_value) {
            table_every = std::atoi(argv[++i]);
        } else if (arg == "--show-files") {
            show_files = true;
        } else if (arg.size() > 1 && arg[0] == '-') {
            return usage();
        } else {
            positional.push_back(arg);
        }
    }
    if (positional.size() != 2 || work_us < 0 || table_every < 0) {
        return usage();
    }
    const std::string &stream = positional[0];
    const std::string &out_path = positional[1];

    const char *tmp = std::getenv("TMPDIR");
    const std::string dir =
        rig_new_dir(keep.empty() ? (tmp ? tmp : "/tmp") : keep, "fusiond-rig", 1);
    if (dir.empty()) {
        std::fprintf(stderr, "rig_runner: cannot create a rig directory\n");
        return 1;
    }
    bool ok = copy_file(stream, dir + "/" RIG_STREAM_FILE);
    ok = ok && rig_write_text(dir + "/" RIG_CONF_FILE,
                              "nodes sensors\nwork_ns " + std::to_string(work_us * 1000) + "\n");
    if (!calibration.empty() || !state.empty()) {
        const std::string data = dir + "/data/sensor";
        ok = ok && mkdir(data.c_str(), kDataDirMode) == 0;
        ok = ok && (calibration.empty() || copy_file(calibration, data + "/sensors.dat"));
        ok = ok && (state.empty() || copy_file(state, data + "/sensors_fusion.dat"));
    }
    if (!ok) {
        std::fprintf(stderr, "rig_runner: cannot prepare %s from the given files\n", dir.c_str());
        rig_remove_dir(dir);
        return 1;
    }

    const double start = wall_seconds();
    const RigRun run = rig_run(rig_target(fusiond, library, emulator), dir);
    const double wall = wall_seconds() - start;
    std::fputs(run.log.c_str(), stderr);
    if (run.exit_status != 0) {
        std::fprintf(stderr, "rig_runner: fusiond ended with status %d, signal %d (rig dir %s)\n",
                     run.exit_status, run.signal, dir.c_str());
        return 1;
    }

    FILE *out = out_path == "-" ? stdout : std::fopen(out_path.c_str(), "w");
    if (out == nullptr) {
        std::fprintf(stderr, "rig_runner: cannot write %s\n", out_path.c_str());
        return 1;
    }
    for (const RigReport &report : run.reports) {
        std::fprintf(out, "%s\n", rig_format_report(report).c_str());
    }
    if (out != stdout && std::fclose(out) != 0) {
        std::fprintf(stderr, "rig_runner: cannot write %s\n", out_path.c_str());
        return 1;
    }

    const double period_ms = kCyclePeriodMs + static_cast<double>(work_us) / 1000.0;
    if (table_every > 0) {
        print_table(run.reports, table_every, period_ms);
    }
    if (show_files) {
        std::string text;
        std::printf(
            "\n/data/sensor/sensors.dat (offsets x, y, z in counts; accuracy level):\n%s",
            rig_read_text(dir + "/data/sensor/sensors.dat", &text) ? text.c_str() : "(missing)\n");
        std::printf("/data/sensor/sensors_fusion.dat: %s\n",
                    rig_read_text(dir + "/data/sensor/sensors_fusion.dat", &text)
                        ? (std::to_string(text.size()) + " bytes").c_str()
                        : "(missing)");
    }
    std::fflush(stdout);
    const double simulated =
        static_cast<double>(run.stats.count("clock_ns") ? run.stats.at("clock_ns") : 0) * 1e-9;
    std::fprintf(
        stderr,
        "rig_runner: %lld cycles, %zu reports, %.1f simulated s in %.3f wall s "
        "(%.0f simulated s per wall s); allocations: %lld at start-up, %lld in cycles\n",
        static_cast<long long>(run.stats.count("cycles") ? run.stats.at("cycles") : 0),
        run.reports.size(), simulated, wall, wall > 0.0 ? simulated / wall : 0.0,
        static_cast<long long>(run.stats.count("startup_allocs") ? run.stats.at("startup_allocs")
                                                                 : 0),
        static_cast<long long>(
            (run.stats.count("cycle_allocs") ? run.stats.at("cycle_allocs") : 0) +
            (run.stats.count("save_cycle_allocs") ? run.stats.at("save_cycle_allocs") : 0)));
    if (keep.empty()) {
        rig_remove_dir(dir);
    } else {
        std::fprintf(stderr, "rig_runner: rig directory kept in %s\n", dir.c_str());
    }
    return 0;
}

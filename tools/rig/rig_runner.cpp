// rig_runner: runs fusiond in the device rig on a motion stream and writes the
// captured reports as text, one line per report (17 words, then a readable form).
//
//   rig_runner [--arm BUILD_DIR] [--fusiond PATH --rig PATH [--emulator CMD]]
//              [--calibration FILE] [--state FILE] [--work-us US] [--start-ms MS]
//              [--keep DIR] [--table EVERY] [--truth FILE] [--show-files]
//              [--fail "OP N ERRNO"]... STREAM REPORTS
//
// STREAM is in the rig's stream format (rig_protocol.h). When its lines carry
// time stamps they are the daemon's clock; otherwise the clock starts at
// --start-ms (default 0) and advances by each 10 ms sleep plus --work-us
// (default 0), and neither option may be given with a time-stamped stream.
// REPORTS "-" writes to standard output. --arm runs the ARMv7 build found in
// BUILD_DIR under qemu-arm with that build's own rig library. --calibration and
// --state seed "/data/sensor" with existing files. --table prints every EVERY-th
// report as time, azimuth, pitch, roll, field strength, accuracy, gravity and
// attitude quaternion. --truth reads motion_gen's true attitude per cycle and
// adds the angle between reported and true attitude, and its RMS after the
// first seconds. --show-files prints both data files at the end, the fusion
// state decoded. --keep DIR runs in DIR itself (new, or an empty directory)
// and leaves it there; otherwise the rig directory is a temporary one. --fail
// adds one of the rig's fault rules (its "fail" directive, checked by the rig).
#include <sys/stat.h>
#include <time.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "data_file_decoder.h"
#include "data_paths.h"
#include "rig_harness.h"

namespace {

constexpr char kArmEmulator[] = RIG_ARM_EMULATOR;  // the ARMv7 tests' emulator
constexpr double kCyclePeriodMs = 10.0;            // the daemon's sleep
constexpr mode_t kDataDirMode = 0777;
constexpr double kTruthSettleSeconds = 3.0;  // the RMS error leaves out the start
constexpr long long kNsPerUs = 1000;
constexpr long long kNsPerMs = 1000000;
constexpr long long kMaxWorkUs = 1000000000LL;  // 1000 s per cycle: beyond any use
constexpr long long kMaxStartMs = INT64_MAX / kNsPerMs;

using Attitude = RigAttitude;

int usage() {
    std::fprintf(
        stderr,
        "usage: rig_runner [--arm BUILD_DIR] [--fusiond PATH --rig PATH [--emulator CMD]]\n"
        "                  [--calibration FILE] [--state FILE] [--work-us US]\n"
        "                  [--start-ms MS] [--keep DIR] [--table EVERY] [--truth FILE]\n"
        "                  [--show-files] [--fail \"OP N ERRNO\"]... STREAM REPORTS\n"
        "  STREAM        one line per cycle: [@MS] and nine axis values (the rig's format);\n"
        "                with @MS time stamps on every line they are the daemon's clock\n"
        "  --work-us US  simulated work per cycle added to the 10 ms sleep (default 0)\n"
        "  --start-ms MS clock at start for a stream without time stamps (default 0)\n"
        "  REPORTS       \"-\" for standard output\n");
    return 2;
}

// A whole number in [0, max] and nothing else.
bool parse_count(const char *text, long long max, long long *out) {
    char *end = nullptr;
    errno = 0;
    const long long v = std::strtoll(text, &end, 10);
    if (end == text || *end != '\0' || errno != 0 || v < 0 || v > max || text[0] == '+' ||
        text[0] == ' ') {
        return false;
    }
    *out = v;
    return true;
}

// The first time stamp of a stream in the rig's format, if its lines carry them.
bool first_stamp_ms(const std::string &stream_path, int64_t *ms) {
    std::string text;
    if (!rig_read_text(stream_path, &text)) {
        return false;
    }
    std::stringstream lines(text);
    std::string word;
    while (lines >> word) {
        if (word[0] == '#') {
            std::getline(lines, word);
            continue;
        }
        if (word[0] != RIG_STAMP_PREFIX) {
            return false;
        }
        // As the rig reads a stamp: the low 32 bits of the millisecond count.
        *ms = static_cast<int64_t>(static_cast<uint32_t>(std::atoll(word.c_str() + 1)));
        return true;
    }
    return false;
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

// motion_gen's truth file: "cycle time_ms w x y z" per line, '#' comments.
bool read_truth(const std::string &path, std::vector<Attitude> *truth) {
    std::string text;
    if (!rig_read_text(path, &text)) {
        return false;
    }
    std::stringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.empty() || line[0] == '#') {
            continue;
        }
        long cycle = 0;
        double time_ms = 0.0;
        Attitude q;
        if (std::sscanf(line.c_str(), "%ld %lf %lf %lf %lf %lf", &cycle, &time_ms, &q[0], &q[1],
                        &q[2], &q[3]) != 6) {
            return false;
        }
        truth->push_back(q);
    }
    return true;
}

void print_table(const std::vector<RigReport> &reports, const std::vector<Attitude> &truth,
                 int every, double period_ms) {
    std::printf("%7s %7s %5s %5s %6s %3s  %-20s  %-27s%s\n", "time s", "azimuth", "pitch", "roll",
                "uT", "acc", "gravity m/s^2", "quaternion w x y z",
                truth.empty() ? "" : "  error deg");
    for (size_t k = 0; k < reports.size(); k += static_cast<size_t>(every)) {
        const RigReport &r = reports[k];
        const double bx = r[0] / kRigWordsPerMicrotesla;
        const double by = r[1] / kRigWordsPerMicrotesla;
        const double bz = r[2] / kRigWordsPerMicrotesla;
        const Attitude q = rig_report_attitude(r);
        std::printf("%7.2f %7.0f %5.0f %5.0f %6.1f %3d  %6.2f %6.2f %6.2f  %6.3f %6.3f %6.3f %6.3f",
                    static_cast<double>(k) * period_ms / 1000.0, r[3] / kRigWordsPerDegree,
                    r[4] / kRigWordsPerDegree, r[5] / kRigWordsPerDegree,
                    std::sqrt(bx * bx + by * by + bz * bz), r[15], r[6] / kRigWordsPerUnit,
                    r[7] / kRigWordsPerUnit, r[8] / kRigWordsPerUnit, q[0], q[1], q[2], q[3]);
        if (k < truth.size()) {
            std::printf("  %9.2f", rig_angle_deg(q, truth[k]));
        }
        std::printf("\n");
    }
}

// RMS angle between reported and true attitude from cycle `from` on.
double rms_error_deg(const std::vector<RigReport> &reports, const std::vector<Attitude> &truth,
                     size_t from, size_t *judged) {
    const size_t to = std::min(reports.size(), truth.size());
    double sum = 0.0;
    *judged = 0;
    for (size_t k = from; k < to; ++k) {
        const double e = rig_angle_deg(rig_report_attitude(reports[k]), truth[k]);
        sum += e * e;
        ++*judged;
    }
    return *judged > 0 ? std::sqrt(sum / static_cast<double>(*judged)) : 0.0;
}

}  // namespace

int main(int argc, char **argv) {
    std::string fusiond = RIG_DEFAULT_FUSIOND;
    std::string library = RIG_DEFAULT_LIBRARY;
    std::string emulator = RIG_DEFAULT_EMULATOR;
    std::string calibration;
    std::string state;
    std::string keep;
    std::string truth_path;
    long long work_us = -1;   // not given
    long long start_ms = -1;  // not given
    int table_every = 0;
    bool show_files = false;
    std::vector<std::string> faults;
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
            if (!parse_count(argv[++i], kMaxWorkUs, &work_us)) {
                return usage();
            }
        } else if (arg == "--start-ms" && has_value) {
            if (!parse_count(argv[++i], kMaxStartMs, &start_ms)) {
                return usage();
            }
        } else if (arg == "--keep" && has_value) {
            keep = argv[++i];
        } else if (arg == "--table" && has_value) {
            long long every = 0;
            if (!parse_count(argv[++i], INT32_MAX, &every)) {
                return usage();
            }
            table_every = static_cast<int>(every);
        } else if (arg == "--truth" && has_value) {
            truth_path = argv[++i];
        } else if (arg == "--show-files") {
            show_files = true;
        } else if (arg == "--fail" && has_value) {
            faults.push_back(argv[++i]);
        } else if (arg.size() > 1 && arg[0] == '-') {
            return usage();
        } else {
            positional.push_back(arg);
        }
    }
    if (positional.size() != 2) {
        return usage();
    }
    const std::string &stream = positional[0];
    const std::string &out_path = positional[1];

    std::vector<Attitude> truth;
    if (!truth_path.empty() && !read_truth(truth_path, &truth)) {
        std::fprintf(stderr, "rig_runner: cannot read the truth file %s\n", truth_path.c_str());
        return 1;
    }

    const char *tmp = std::getenv("TMPDIR");
    const std::string dir = keep.empty() ? rig_new_dir(tmp ? tmp : "/tmp", "fusiond-rig", 1) : keep;
    if (!keep.empty() && !rig_make_dir(keep, 1)) {
        // Never mixed with, or removed from, what is already there.
        std::fprintf(stderr, "rig_runner: --keep %s must be a new or empty directory\n",
                     keep.c_str());
        return 1;
    }
    if (dir.empty()) {
        std::fprintf(stderr, "rig_runner: cannot create a rig directory\n");
        return 1;
    }
    bool ok = copy_file(stream, dir + "/" RIG_STREAM_FILE);
    // Only what was asked for: the rig refuses start_ns and work_ns with time stamps.
    std::string conf = "nodes sensors\n";
    if (work_us >= 0) {
        conf += "work_ns " + std::to_string(work_us * kNsPerUs) + "\n";
    }
    if (start_ms >= 0) {
        conf += "start_ns " + std::to_string(start_ms * kNsPerMs) + "\n";
    }
    for (const std::string &fault : faults) {
        conf += "fail " + fault + "\n";
    }
    ok = ok && rig_write_text(dir + "/" RIG_CONF_FILE, conf);
    if (!calibration.empty() || !state.empty()) {
        ok = ok && mkdir((dir + kDataDir).c_str(), kDataDirMode) == 0;
        ok = ok && (calibration.empty() || copy_file(calibration, dir + kCalibrationPath));
        ok = ok && (state.empty() || copy_file(state, dir + kFusionStatePath));
    }
    if (!ok) {
        std::fprintf(stderr, "rig_runner: cannot prepare %s from the given files\n", dir.c_str());
        if (keep.empty()) {
            rig_remove_dir(dir);
        }
        return 1;
    }

    const double start = wall_seconds();
    const RigRun run = rig_run(rig_target(fusiond, library, emulator), dir);
    const double wall = wall_seconds() - start;
    std::fputs(run.log.c_str(), stderr);
    if (run.preload_refused) {
        std::fprintf(stderr, "rig_runner: fusiond was not run in the rig (above; rig dir %s)\n",
                     dir.c_str());
        return 1;
    }
    if (run.exit_status == RIG_EXIT_REFUSED) {
        std::fprintf(stderr, "rig_runner: the rig refused its input (above; rig dir %s)\n",
                     dir.c_str());
        return 1;
    }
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

    const double period_ms =
        kCyclePeriodMs + static_cast<double>(work_us > 0 ? work_us : 0) / 1000.0;
    if (table_every > 0) {
        print_table(run.reports, truth, table_every, period_ms);
    }
    if (!truth.empty()) {
        const size_t settle =
            static_cast<size_t>(std::lround(kTruthSettleSeconds * 1000.0 / period_ms));
        size_t judged = 0;
        const double rms = rms_error_deg(run.reports, truth, settle, &judged);
        std::printf(
            "\nattitude error against the truth: RMS %.3f deg over %zu reports "
            "(the first %.0f s left out)\n",
            rms, judged, kTruthSettleSeconds);
        // Before its first offsets the compass corrects the field with the defaults.
        size_t calibrated = 0;
        while (calibrated < run.reports.size() && run.reports[calibrated][15] == 0) {
            ++calibrated;
        }
        if (calibrated > settle && calibrated < run.reports.size()) {
            const double rms_calibrated = rms_error_deg(run.reports, truth, calibrated, &judged);
            std::printf(
                "  RMS %.3f deg over the %zu reports from the first offsets found "
                "(accuracy above 0, %.2f s) on\n",
                rms_calibrated, judged, static_cast<double>(calibrated) * period_ms / 1000.0);
        }
    }
    if (show_files) {
        // Decoded as the daemon reads them, with what it would ignore or alter.
        const struct {
            const char *path;
            DataFileReport (*read)(const char *);
        } files[] = {{kCalibrationPath, read_calibration_file},
                     {kFusionStatePath, read_fusion_state_file}};
        for (const auto &file : files) {
            std::printf("%s%s:\n%s", file.path == files[0].path ? "\n" : "", file.path,
                        file.read((dir + file.path).c_str()).text.c_str());
        }
    }
    std::fflush(stdout);
    // From the clock at start (the first stamp, or --start-ms) to the clock at the end.
    int64_t clock_start_ms = start_ms > 0 ? start_ms : 0;
    first_stamp_ms(stream, &clock_start_ms);
    const double simulated =
        static_cast<double>((run.stats.count("clock_ns") ? run.stats.at("clock_ns") : 0) -
                            clock_start_ms * kNsPerMs) *
        1e-9;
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

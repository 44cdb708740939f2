// Drives a program (fusiond or a test tool) inside the device rig: prepares a
// rig directory, runs the program with the rig library preloaded (through the
// ARMv7 emulator when one is given), and reads back what the rig captured.
#ifndef KESTREL_TOOLS_RIG_RIG_HARNESS_H
#define KESTREL_TOOLS_RIG_RIG_HARNESS_H

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "rig_protocol.h"

using RigReport = std::array<int32_t, RIG_REPORT_WORDS>;

// Report words: the field in thousandths of a uT, angles in thousandths of a
// degree, gravity, linear acceleration and the quaternion in units of 1e-8.
constexpr double kRigWordsPerMicrotesla = 1000.0;
constexpr double kRigWordsPerDegree = 1000.0;
constexpr double kRigWordsPerUnit = 100000000.0;

// An attitude quaternion w, x, y, z.
using RigAttitude = std::array<double, 4>;

// Where the harness puts what the process writes to its standard streams.
constexpr char kRigStdoutFile[] = "stdout";
constexpr char kRigStderrFile[] = "stderr";

// The program, the rig library built for the same machine, and the emulator
// command that runs that machine's binaries ("" on the host).
struct RigTarget {
    std::string program;
    std::string library;
    std::vector<std::string> emulator;
};

// Emulator given as one string of blank-separated words.
RigTarget rig_target(const std::string &program, const std::string &library,
                     const std::string &emulator);

// Wall-clock bound of one run, seconds: the rig's clock is virtual, so only a
// process blocked outside it (a FIFO opened by mistake, say) comes near it.
constexpr int kRigRunBoundSeconds = 600;

struct RigRun {
    int exit_status;  // -1 when a signal ended the process
    int signal;       // the signal that ended it, 0 otherwise
    bool timed_out;   // still running at the bound: the harness sent SIGKILL
    std::vector<RigReport> reports;
    std::map<std::string, int64_t> stats;
    std::string out;  // what the process wrote to stdout (DIR/stdout)
    std::string log;  // what the process wrote to stderr (DIR/stderr)
    // What the process passed to the platform log, as the rig recorded it:
    // "PRIORITY TAG: MESSAGE\n" per call (line ends in the message as "\n").
    std::string logged;
    std::vector<std::string> oplog;  // node and data-file operations, in order
    // The rig was not preloaded (log says why): the program was not run, or
    // ran without leaving the rig's mark.
    bool preload_refused;
};

// A fresh rig directory below parent, with dev/input holding node_count nodes
// ("event0", ...) and an empty data/ (no data/sensor yet).
std::string rig_new_dir(const std::string &parent, const std::string &name, int node_count);
// The rig directory dir itself, laid out as rig_new_dir does; dir may exist
// only as an empty directory (its parents are created). False when it cannot.
bool rig_make_dir(const std::string &dir, int node_count);
// Removes a rig directory and everything in it.
void rig_remove_dir(const std::string &dir);

bool rig_write_text(const std::string &path, const std::string &text);
bool rig_read_text(const std::string &path, std::string *text);
bool rig_exists(const std::string &path);

// One stream line from nine values, and one that carries the sample's time stamp.
std::string rig_stream_line(const std::array<int32_t, 9> &axes);
std::string rig_stream_line(int32_t stamp_ms, const std::array<int32_t, 9> &axes);

// Runs target in dir until the rig stops it, the program exits, a signal ends
// it, or bound_seconds of wall-clock time have passed (then it is killed).
// while_running, when given, is called with the process id once the program
// has started (to act on it from outside, as a user would); the bound is
// counted from its return. rig_dir, when given, is the RIG_DIR the process
// sees instead of dir (what the rig makes of a directory it cannot use); the
// captured files stay in dir. With a library, the program runs only once the
// rig is known to be preloaded (a library path the loader cannot take, or one
// it drops, gives preload_refused and nothing run), and a run that leaves no
// mark of the rig's start is preload_refused too.
RigRun rig_run(const RigTarget &target, const std::string &dir,
               const std::vector<std::string> &args = {}, int bound_seconds = kRigRunBoundSeconds,
               const std::function<void(int pid)> &while_running = nullptr,
               const std::string &rig_dir = "");

// Every captured report, 68 bytes each.
std::vector<RigReport> rig_read_reports(const std::string &path);

// The attitude a report carries: x, y, z of its quaternion, w (>= 0) recovered.
RigAttitude rig_report_attitude(const RigReport &report);
// Rotation angle between two unit quaternions in degrees (q and -q are the same).
double rig_angle_deg(const RigAttitude &a, const RigAttitude &b);

// A report as its 17 words followed by a readable form: field in uT, angles in
// degrees, quaternion (w recovered from x, y, z), accuracy class.
std::string rig_format_report(const RigReport &report);

#endif  // KESTREL_TOOLS_RIG_RIG_HARNESS_H

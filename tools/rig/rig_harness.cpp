/*
 * Runs a program as a child process inside a rig directory, with the rig library preloaded, and
 * gathers what the run left there into a RigRun. A caller describes the program with rig_target,
 * makes a directory, puts the input files in it and calls rig_run. That first has a small presence
 * program prove that the library loads, then hands over to spawn_in_rig, which starts the child,
 * bounds its time and reads its result files. Proven library and emulator pairs are remembered for
 * the life of this process. The remaining functions build stream lines and turn report records
 * into attitudes, angles and readable text.
 */
#include "rig_harness.h"

#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <set>
#include <sstream>

// POSIX leaves this declaration to the program; the array ends at a null pointer.
extern char **environ;

namespace {

constexpr double kRadToDeg = 57.29577951308232;
// Limits the directories nftw holds open at once, not the depth it can reach: in a deeper tree it
// closes and reopens them.
constexpr int kRemoveMaxOpenFds = 16;
// AddressSanitizer refuses to start when another library is loaded ahead of its runtime; this
// option turns that check off.
constexpr char kAsanLinkOrder[] = "verify_asan_link_order=0";
// The loader splits LD_PRELOAD at these: a library path holding one is not
// preloaded at all, and the program would run on the real paths.
constexpr char kPreloadSeparators[] = " :";
// Bounds the presence program alone, whatever bound the caller gave for its own run.
constexpr int kPresenceBoundSeconds = 60;

// Makes each missing directory of path from the top down: "/tmp//rig" makes "/tmp/", then
// "/tmp/rig/". Empty parts are skipped, and an empty path succeeds with nothing made.
bool make_dirs(const std::string &path) {
    std::string partial;
    std::stringstream parts(path);
    std::string part;
    if (!path.empty() && path[0] == '/') {
        partial = "/";
    }
    while (std::getline(parts, part, '/')) {
        if (part.empty()) {
            continue;
        }
        partial += part + "/";
        // EEXIST is success, since the upper parts usually exist and another process may make one
        // at the same moment.
        if (mkdir(partial.c_str(), 0777) != 0 && errno != EEXIST) {
            return false;
        }
    }
    return true;
}

// dev/input with node_count nodes ("event0", ...) and an empty data/.
bool populate(const std::string &dir, int node_count) {
    bool ok = make_dirs(dir + "/dev/input") && make_dirs(dir + "/data");
    for (int i = 0; i < node_count; ++i) {
        // Once one step has failed, ok keeps the later nodes from being written.
        ok = ok && rig_write_text(dir + "/dev/input/event" + std::to_string(i), "");
    }
    return ok;
}

// Callback of nftw: remove takes both files and empty directories, and a nonzero result ends the
// walk at the first entry that would not go.
int remove_entry(const char *path, const struct stat *, int, struct FTW *) {
    return remove(path);
}

// The environment of the child: ours without the rig variables, plus dir.
std::vector<std::string> child_environment(const std::string &dir, const std::string *preload) {
    std::vector<std::string> env;
    bool asan_seen = false;
    for (char **e = environ; *e != nullptr; ++e) {
        const std::string entry = *e;
        // Both are dropped so that a value inherited from the caller cannot stand ahead of the one
        // added below.
        if (entry.rfind("LD_PRELOAD=", 0) == 0 || entry.rfind(RIG_DIR_ENV "=", 0) == 0) {
            continue;
        }
        // Inherited options are kept and ours goes last, where it overrides an earlier setting of
        // the same option: "ASAN_OPTIONS=a=1" becomes "ASAN_OPTIONS=a=1:verify_asan_link_order=0".
        if (entry.rfind("ASAN_OPTIONS=", 0) == 0) {
            // The rig is preloaded ahead of the sanitizer runtime on purpose.
            env.push_back(entry + ":" + kAsanLinkOrder);
            asan_seen = true;
            continue;
        }
        env.push_back(entry);
    }
    if (!asan_seen) {
        env.push_back(std::string("ASAN_OPTIONS=") + kAsanLinkOrder);
    }
    env.push_back(std::string(RIG_DIR_ENV "=") + dir);
    // Null when an emulator runs the program: the library is meant for the emulated program, not
    // for the emulator process, which would otherwise be asked to load it too.
    if (preload != nullptr) {
        env.push_back("LD_PRELOAD=" + *preload);
    }
    return env;
}

// Waits for pid to end, at most bound_seconds of wall-clock time; SIGCHLD is
// blocked by the caller, so its arrival can be awaited without a race. Returns
// false when the bound passed first.
bool wait_bounded(pid_t pid, int bound_seconds, int *status) {
    using Clock = std::chrono::steady_clock;
    // The steady clock keeps the deadline in place when the system time is changed.
    const Clock::time_point deadline = Clock::now() + std::chrono::seconds(bound_seconds);
    sigset_t child;
    sigemptyset(&child);
    sigaddset(&child, SIGCHLD);
    for (;;) {
        const pid_t done = waitpid(pid, status, WNOHANG);
        // Any waitpid failure but EINTR would only repeat, so it ends the wait as well.
        if (done == pid || (done < 0 && errno != EINTR)) {
            return true;
        }
        const Clock::duration left = deadline - Clock::now();
        if (left <= Clock::duration::zero()) {
            return false;
        }
        // The time left is positive here and is split because tv_nsec must stay below one second:
        // 2500000000 ns gives 2 s and 500000000 ns.
        const auto left_ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
        struct timespec timeout;
        timeout.tv_sec = static_cast<time_t>(left_ns / 1000000000);
        timeout.tv_nsec = static_cast<long>(left_ns % 1000000000);
        // Whatever ends the sleep, the loop asks waitpid again, so the SIGCHLD of another child
        // costs one more round and no wrong answer.
        sigtimedwait(&child, nullptr, &timeout);  // a SIGCHLD, a timeout or EINTR
    }
}

// The null-terminated array posix_spawnp expects. The pointers lead into strings, which must
// outlive them and stay unchanged while they are in use.
std::vector<char *> pointers(std::vector<std::string> &strings) {
    std::vector<char *> out;
    for (std::string &s : strings) {
        out.push_back(&s[0]);
    }
    out.push_back(nullptr);
    return out;
}

// The program in dir under the rig (what rig_run does, without the rig's
// checks).
RigRun spawn_in_rig(const RigTarget &target, const std::string &dir,
                    const std::vector<std::string> &args, int bound_seconds,
                    const std::function<void(int pid)> &while_running, const std::string &rig_dir);

// "/b/rig.so" gives "/b" and "rig.so" gives "."; "/rig.so" gives "", which is still right once the
// caller appends a slash.
std::string directory_of(const std::string &path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? "." : path.substr(0, slash);
}

// Why target's rig would not be preloaded, or "". The first time for each
// library and emulator, rig_presence (built beside the library) runs with it
// in a rig directory of its own below dir and must leave the rig's mark.
std::string preload_refusal(const RigTarget &target, const std::string &dir) {
    if (target.library.find_first_of(kPreloadSeparators) != std::string::npos) {
        return "rig: the rig library's path '" + target.library +
               "' holds a space or a colon, where the loader splits LD_PRELOAD; use a checkout "
               "and build root without them\n";
    }
    // Only successes are entered, so a pair that failed is tried again on the next call.
    static std::set<std::string> taken;
    // Library "/b/rig.so" with emulator words "emu" and "-v" gives the key "/b/rig.so emu -v".
    std::string key = target.library;
    for (const std::string &word : target.emulator) {
        key += " " + word;
    }
    if (taken.count(key) != 0) {
        return "";
    }
    RigTarget presence = target;
    presence.program = directory_of(target.library) + "/" RIG_PRESENCE_PROGRAM;
    const std::string probe_dir = rig_new_dir(dir, "presence", 0);
    if (probe_dir.empty()) {
        return "rig: cannot make a directory below " + dir + " to see that the rig loads\n";
    }
    // Calls spawn_in_rig and not rig_run, which would come back here before the key is taken and
    // never end.
    const RigRun run = spawn_in_rig(presence, probe_dir, {}, kPresenceBoundSeconds, nullptr, "");
    // The mark has to be looked for before the directory is removed; the output is already in
    // run.log by then.
    const bool marked = rig_exists(probe_dir + "/" RIG_STARTED_FILE);
    rig_remove_dir(probe_dir);
    if (run.exit_status != 0 || !marked) {
        return "rig: the rig library " + target.library + " was not preloaded into " +
               presence.program + " (exit status " + std::to_string(run.exit_status) +
               (marked ? "" : ", no mark of the rig's start") + "); nothing was run. " + run.log;
    }
    taken.insert(key);
    return "";
}

}  // namespace

// The emulator command is split at white space with no quoting, so no word of it can hold a blank.
// A command without words leaves the list empty, and the program is then started directly.
RigTarget rig_target(const std::string &program, const std::string &library,
                     const std::string &emulator) {
    RigTarget target;
    target.program = program;
    target.library = library;
    std::stringstream words(emulator);
    std::string word;
    while (words >> word) {
        target.emulator.push_back(word);
    }
    return target;
}

// Gives a fresh directory with a unique name, so several runs can share one parent; returns "" on
// any failure.
std::string rig_new_dir(const std::string &parent, const std::string &name, int node_count) {
    if (!make_dirs(parent)) {
        return "";
    }
    std::string pattern = parent + "/" + name + ".XXXXXX";
    // mkdtemp writes the name it chose over the six X's, so pattern afterwards holds the real
    // path.
    if (mkdtemp(&pattern[0]) == nullptr) {
        return "";
    }
    const std::string dir = pattern;
    return populate(dir, node_count) ? dir : "";
}

// Uses the very directory named, and refuses one that already has entries, so that files of an
// earlier run cannot pass for those of the next.
bool rig_make_dir(const std::string &dir, int node_count) {
    if (!make_dirs(dir)) {
        return false;
    }
    DIR *d = opendir(dir.c_str());
    if (d == nullptr) {
        return false;
    }
    bool empty = true;
    while (const struct dirent *e = readdir(d)) {
        empty = empty && (strcmp(e->d_name, ".") == 0 || strcmp(e->d_name, "..") == 0);
    }
    closedir(d);
    return empty && populate(dir, node_count);
}

void rig_remove_dir(const std::string &dir) {
    if (!dir.empty()) {
        // FTW_DEPTH visits the contents before their directory, which remove needs to find empty;
        // FTW_PHYS removes a symbolic link itself and leaves its target alone.
        nftw(dir.c_str(), remove_entry, kRemoveMaxOpenFds, FTW_DEPTH | FTW_PHYS);
    }
}

bool rig_write_text(const std::string &path, const std::string &text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    return static_cast<bool>(out);
}

// When the file cannot be opened, *text keeps its old value, which lets spawn_in_rig read optional
// files without testing each result.
bool rig_read_text(const std::string &path, std::string *text) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return false;
    }
    std::stringstream buffer;
    // An empty file sets the fail state of buffer, but its text is still "" and the call still
    // succeeds.
    buffer << in.rdbuf();
    *text = buffer.str();
    return true;
}

bool rig_exists(const std::string &path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

std::string rig_stream_line(const std::array<int32_t, 9> &axes) {
    std::string line;
    for (size_t i = 0; i < axes.size(); ++i) {
        line += (i == 0 ? "" : " ") + std::to_string(axes[i]);
    }
    return line + "\n";
}

std::string rig_stream_line(int32_t stamp_ms, const std::array<int32_t, 9> &axes) {
    return RIG_STAMP_PREFIX + std::to_string(stamp_ms) + " " + rig_stream_line(axes);
}

// Takes whole records only: a file of two and a half records gives two reports. A file that cannot
// be read gives none, just as an empty one does.
std::vector<RigReport> rig_read_reports(const std::string &path) {
    std::vector<RigReport> reports;
    std::string bytes;
    if (!rig_read_text(path, &bytes)) {
        return reports;
    }
    for (size_t at = 0; at + RIG_REPORT_BYTES <= bytes.size(); at += RIG_REPORT_BYTES) {
        RigReport report;
        // The driver's record is little-endian; both build machines are too.
        memcpy(report.data(), bytes.data() + at, RIG_REPORT_BYTES);
        reports.push_back(report);
    }
    return reports;
}

RigRun rig_run(const RigTarget &target, const std::string &dir,
               const std::vector<std::string> &args, int bound_seconds,
               const std::function<void(int pid)> &while_running, const std::string &rig_dir) {
    if (target.library.empty()) {  // a program that is not run in the rig
        return spawn_in_rig(target, dir, args, bound_seconds, while_running, rig_dir);
    }
    const std::string refusal = preload_refusal(target, dir);
    if (!refusal.empty()) {
        RigRun refused{};
        refused.exit_status = -1;
        refused.preload_refused = true;
        refused.log = refusal;
        return refused;
    }
    // The rig marks the directory the child sees as RIG_DIR, which is rig_dir when one is given.
    const std::string marker = (rig_dir.empty() ? dir : rig_dir) + "/" RIG_STARTED_FILE;
    // A mark left by an earlier run in the same directory would otherwise vouch for this one.
    unlink(marker.c_str());
    RigRun run = spawn_in_rig(target, dir, args, bound_seconds, while_running, rig_dir);
    // A refusal is the rig's own doing; a RIG_DIR it could not use it could not mark.
    if (run.exit_status != RIG_EXIT_REFUSED && rig_dir.empty() && !rig_exists(marker)) {
        // The program did run in this case, so its exit status and output stay in run; the flag
        // tells the caller that they do not come from a run in the rig.
        run.preload_refused = true;
        run.log = "rig: " + target.program + " ran without the rig (no mark of its start in " +
                  dir + ")\n" + run.log;
    }
    return run;
}

namespace {

// rig_dir, when given, changes only the RIG_DIR the child sees; output and result files are still
// taken from dir.
RigRun spawn_in_rig(const RigTarget &target, const std::string &dir,
                    const std::vector<std::string> &args, int bound_seconds,
                    const std::function<void(int pid)> &while_running, const std::string &rig_dir) {
    std::vector<std::string> argv;
    const bool emulated = !target.emulator.empty();
    if (emulated) {
        // The emulator leads the command and sets the preload for the program it runs: "emu -E
        // LD_PRELOAD=/b/rig.so prog arg".
        argv = target.emulator;
        argv.push_back("-E");
        argv.push_back("LD_PRELOAD=" + target.library);
    }
    argv.push_back(target.program);
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<std::string> env =
        child_environment(rig_dir.empty() ? dir : rig_dir, emulated ? nullptr : &target.library);
    // From here until the spawn, argv and env must not change, since a reallocation would leave
    // these pointers dangling.
    std::vector<char *> argv_ptrs = pointers(argv);
    std::vector<char *> env_ptrs = pointers(env);

    const std::string log_path = dir + "/" + kRigStderrFile;
    const std::string out_path = dir + "/" + kRigStdoutFile;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // A program that reads standard input gets end of file at once instead of waiting on the
    // caller's terminal.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0666);
    posix_spawn_file_actions_addopen(&actions, 2, log_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0666);
    RigRun run{};
    // Stays -1 when the spawn fails or a signal ends the child; a real exit status is never
    // negative.
    run.exit_status = -1;
    // SIGCHLD stays blocked here while the child runs (for the bounded wait); the
    // child starts with the mask it had before.
    sigset_t child;
    sigset_t previous;
    sigemptyset(&child);
    sigaddset(&child, SIGCHLD);
    // Blocked before the spawn, so that a child ending between waitpid and sigtimedwait leaves its
    // signal pending and the wait wakes at once.
    sigprocmask(SIG_BLOCK, &child, &previous);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setsigmask(&attributes, &previous);
    // Without this flag the mask stored above is ignored and the child would start with SIGCHLD
    // blocked.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK);
    pid_t pid;
    // The error comes back as the result, not in errno, hence strerror(spawned) below.
    const int spawned =
        posix_spawnp(&pid, argv_ptrs[0], &actions, &attributes, argv_ptrs.data(), env_ptrs.data());
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        sigprocmask(SIG_SETMASK, &previous, nullptr);
        run.log = std::string("spawn failed: ") + strerror(spawned);
        return run;
    }
    // Runs before the bound starts to count. The child has not been waited for yet, so its pid
    // cannot pass to another process even if it has already ended.
    if (while_running) {
        while_running(pid);
    }
    int status = 0;
    if (!wait_bounded(pid, bound_seconds, &status)) {
        run.timed_out = true;
        kill(pid, SIGKILL);
        // The killed child must still be reaped. status then normally reports SIGKILL, or the
        // child's own ending if that came just before the kill.
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }
    // A SIGCHLD still pending is consumed before the old mask returns.
    const struct timespec no_wait = {0, 0};
    // The zero timeout makes this a poll that ends as soon as nothing is pending; a signal left
    // over would reach the caller once unblocked.
    while (sigtimedwait(&child, nullptr, &no_wait) == SIGCHLD) {
    }
    sigprocmask(SIG_SETMASK, &previous, nullptr);
    if (WIFEXITED(status)) {
        run.exit_status = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        run.signal = WTERMSIG(status);
    }
    // A file that cannot be opened leaves its member empty, which is no error here.
    run.reports = rig_read_reports(dir + "/" RIG_REPORTS_FILE);
    rig_read_text(out_path, &run.out);
    rig_read_text(log_path, &run.log);
    rig_read_text(dir + "/" RIG_LOG_CALLS_FILE, &run.logged);
    std::string text;
    if (rig_read_text(dir + "/" RIG_STATS_FILE, &text)) {
        std::stringstream lines(text);
        std::string key;
        long long value;
        // Each entry is a key and a whole number; a repeated key keeps its last value, and the
        // first value that is not a number ends the reading.
        while (lines >> key >> value) {
            run.stats[key] = value;
        }
    }
    if (rig_read_text(dir + "/" RIG_OPLOG_FILE, &text)) {
        std::stringstream lines(text);
        std::string line;
        while (std::getline(lines, line)) {
            run.oplog.push_back(line);
        }
    }
    return run;
}

}  // namespace

// The record holds only the vector part of the unit quaternion, so the scalar is rebuilt from the
// unit length and is never negative: x = 0.6 with y = z = 0 gives 1 - 0.36 = 0.64, hence 0.8.
RigAttitude rig_report_attitude(const RigReport &r) {
    const double x = r[12] / kRigWordsPerUnit;
    const double y = r[13] / kRigWordsPerUnit;
    const double z = r[14] / kRigWordsPerUnit;
    const double rest = 1.0 - (x * x + y * y + z * z);
    // Rounded words can make the squares add up to slightly more than 1; the test keeps sqrt from
    // returning NaN.
    return {rest > 0.0 ? std::sqrt(rest) : 0.0, x, y, z};
}

// The angle of the rotation between two unit quaternions. fabs is needed because q and -q are the
// same rotation, and min because a product rounded above 1 would make acos return NaN. {1, 0, 0,
// 0} and {0.8, 0.6, 0, 0} give 2 * acos(0.8), about 73.7 degrees.
double rig_angle_deg(const RigAttitude &a, const RigAttitude &b) {
    const double dot = a[0] * b[0] + a[1] * b[1] + a[2] * b[2] + a[3] * b[3];
    return 2.0 * std::acos(std::min(1.0, std::fabs(dot))) * kRadToDeg;
}

std::string rig_format_report(const RigReport &r) {
    const RigAttitude q = rig_report_attitude(r);
    const double qw = q[0];
    const double qx = q[1];
    const double qy = q[2];
    const double qz = q[3];
    std::string line;
    // The raw words come first, since the scaled values after them are rounded and do not give the
    // record back exactly.
    for (int32_t word : r) {
        line += std::to_string(word) + " ";
    }
    char readable[320];
    // snprintf cuts the text to the buffer, so an unusually long line loses its end and does not
    // overrun.
    snprintf(readable, sizeof(readable),
             "| field %.3f %.3f %.3f uT | azimuth %.0f pitch %.0f roll %.0f deg"
             " | gravity %.4f %.4f %.4f | linear %.4f %.4f %.4f"
             " | q %.5f %.5f %.5f %.5f | accuracy %d",
             r[0] / kRigWordsPerMicrotesla, r[1] / kRigWordsPerMicrotesla,
             r[2] / kRigWordsPerMicrotesla, r[3] / kRigWordsPerDegree, r[4] / kRigWordsPerDegree,
             r[5] / kRigWordsPerDegree, r[6] / kRigWordsPerUnit, r[7] / kRigWordsPerUnit,
             r[8] / kRigWordsPerUnit, r[9] / kRigWordsPerUnit, r[10] / kRigWordsPerUnit,
             r[11] / kRigWordsPerUnit, qw, qx, qy, qz, r[15]);
    return line + readable;
}

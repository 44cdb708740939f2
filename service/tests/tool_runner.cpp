/*
 * Launches two programs as child processes and gathers what they print through files in a private
 * temporary directory. Both go through spawn, which puts the same socket path in the child's
 * environment, and wait_status turns either ending into one number. The manager keeps running
 * between calls, so its pid and the length of log already handed out are kept as state, while a
 * service run has ended before its call returns.
 */
#include "tool_runner.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr char kSocketEnv[] = "KESTREL_SERVICEMANAGER_SOCKET";

// The cross build's emulator (qemu-arm and its options, '|'-separated), empty
// on the host: the programs under test are then run through it.
std::vector<std::string> emulator_words() {
    std::vector<std::string> words;
    const std::string all = TOOL_EMULATOR;
    size_t start = 0;
    while (start < all.size()) {
        size_t end = all.find('|', start);
        if (end == std::string::npos) {
            end = all.size();
        }
        // Empty pieces are dropped, so "a||b" gives the two words a and b.
        if (end > start) {
            words.push_back(all.substr(start, end - start));
        }
        start = end + 1;
    }
    return words;
}

// A file that can't be opened reads as empty text, so callers can't tell it from an empty file.
std::string read_file(const std::string &path) {
    std::string text;
    FILE *f = fopen(path.c_str(), "rb");
    if (f == nullptr) {
        return text;
    }
    char buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) {
        text.append(buf, n);
    }
    fclose(f);
    return text;
}

// Runs in the forked child, hence _exit, which skips the exit handlers and stdio buffers copied
// from the parent. O_TRUNC makes every launch start with an empty file.
void redirect(int fd, const std::string &path) {
    const int file = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (file < 0 || dup2(file, fd) < 0) {
        _exit(126);
    }
    close(file);
}

// Forks and execs program with args; stdout and stderr go to the files.
pid_t spawn(const std::string &program, const std::vector<std::string> &args,
            const std::string &socket, const std::string &out, const std::string &err,
            int keep_fd) {
    std::vector<std::string> words = emulator_words();
    words.push_back(program);
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char *> argv;
    for (std::string &w : words) {
        // These pointers refer into words, which must not change again before execvp.
        argv.push_back(&w[0]);
    }
    argv.push_back(nullptr);
    fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        redirect(STDOUT_FILENO, out);
        redirect(STDERR_FILENO, err);
        if (keep_fd >= 0) {
            // Clears close-on-exec in the child alone, so this one descriptor survives execvp.
            fcntl(keep_fd, F_SETFD, 0);
        }
        setenv(kSocketEnv, socket.c_str(), 1);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    return pid;
}

// Exit status 3 gives 3, death by SIGTERM (15) gives 128 + 15 = 143, and a failed waitpid gives
// -1.
int wait_status(pid_t pid) {
    int status = 0;
    pid_t done;
    do {
        done = waitpid(pid, &status, 0);
    } while (done < 0 && errno == EINTR);
    if (done < 0) {
        return -1;
    }
    if (WIFEXITED(status)) {
        return WEXITSTATUS(status);
    }
    return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : -1;
}

}  // namespace

ToolRunner::ToolRunner() {
    const char *tmp = getenv("TMPDIR");
    std::string pattern =
        std::string(tmp != nullptr && tmp[0] != '\0' ? tmp : "/tmp") + "/svcXXXXXX";
    // mkdtemp replaces the X characters in place, so it needs the writable string, which
    // afterwards holds the real path.
    if (mkdtemp(&pattern[0]) == nullptr) {
        perror("mkdtemp");
        abort();
    }
    dir_ = pattern;
    socket_ = dir_ + "/sm.sock";
}

ToolRunner::~ToolRunner() {
    stop_manager();
    // rmdir removes only an empty directory, so the files have to go first.
    for (const char *name : {"/sm.sock", "/manager.out", "/manager.err", "/out", "/err"}) {
        unlink((dir_ + name).c_str());
    }
    rmdir(dir_.c_str());
}

bool ToolRunner::start_manager(const std::vector<std::string> &args) {
    stop_manager();
    int ready[2];
    if (pipe2(ready, O_CLOEXEC) != 0) {
        return false;
    }
    std::vector<std::string> full = {"--socket", socket_, "--ready-fd", std::to_string(ready[1])};
    full.insert(full.end(), args.begin(), args.end());
    manager_ = spawn(SERVICEMANAGER_PATH, full, socket_, dir_ + "/manager.out",
                     dir_ + "/manager.err", ready[1]);
    // The parent's write end must be closed before the read below, or a manager that exits without
    // writing would never produce end of file.
    close(ready[1]);
    // The new manager's log file starts empty, so the old offset no longer applies.
    log_seen_ = 0;
    char byte = 0;
    ssize_t n;
    do {
        n = read(ready[0], &byte, 1);
    } while (n < 0 && errno == EINTR);
    close(ready[0]);
    if (n != 1) {
        wait_status(manager_);
        manager_ = -1;
        return false;
    }
    return true;
}

void ToolRunner::stop_manager() {
    // The guard matters because kill with pid -1 signals every process the caller may signal.
    if (manager_ > 0) {
        kill(manager_, SIGTERM);
        wait_status(manager_);
        manager_ = -1;
    }
}

ToolRun ToolRunner::run_service(const std::vector<std::string> &args) {
    const pid_t pid = spawn(SERVICE_PATH, args, socket_, dir_ + "/out", dir_ + "/err", -1);
    ToolRun run;
    run.status = pid > 0 ? wait_status(pid) : -1;
    run.out = read_file(dir_ + "/out");
    run.err = read_file(dir_ + "/err");
    return run;
}

std::string ToolRunner::take_manager_log() {
    const std::string log = read_file(dir_ + "/manager.out");
    // With 40 bytes seen and 55 in the file, the last 15 are returned and the mark moves to 55.
    const std::string fresh = log_seen_ <= log.size() ? log.substr(log_seen_) : std::string();
    log_seen_ = log.size();
    return fresh;
}

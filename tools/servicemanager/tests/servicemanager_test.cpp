// The stand-in service manager as the service tool's tests use it: readiness
// only once the socket accepts connections, shutdown that removes the socket,
// and nothing at the socket path deleted that is not a socket of its own.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

// The cross build's emulator words, '|'-separated; empty on the host.
std::vector<std::string> emulator_words() {
    std::vector<std::string> words;
    // A value such as "emu|-x|dir" gives three separate argv words, so no shell quoting is
    // involved. Empty pieces are dropped, and an empty value gives no words at all.
    std::stringstream all(MANAGER_EMULATOR);
    std::string word;
    while (std::getline(all, word, '|')) {
        if (!word.empty()) {
            words.push_back(word);
        }
    }
    return words;
}

std::string read_file(const std::string &path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

int wait_status(pid_t pid) {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) {
            return -1;
        }
    }
    // Folds both outcomes into one number, as a shell does: an exit gives its own status, while
    // death by SIGKILL (9) gives 137.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

sockaddr_un address(const std::string &path) {
    sockaddr_un addr;
    memset(&addr, 0, sizeof addr);
    addr.sun_family = AF_UNIX;
    // Copies at most one byte less than the array holds; the memset above has already zeroed the
    // last byte, so the path stays terminated.
    strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
    return addr;
}

// Tries to connect exactly once, so a true result shows that the socket was already listening. The
// connection is closed without a request, which the manager drops before going on to its next
// client.
bool accepts_connections(const std::string &path) {
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    const sockaddr_un addr = address(path);
    const bool ok = connect(fd, reinterpret_cast<const sockaddr *>(&addr), sizeof addr) == 0;
    close(fd);
    return ok;
}

// Gives each test a private directory and socket path, and tracks the managers it starts so that
// none outlives the test, even when an assertion ends it early.
class Manager : public ::testing::Test {
  protected:
    void SetUp() override {
        const char *tmp = getenv("TMPDIR");
        std::string pattern =
            std::string(tmp != nullptr && tmp[0] != '\0' ? tmp : "/tmp") + "/smtestXXXXXX";
        // mkdtemp replaces the X characters in place, so pattern holds the real directory name
        // afterwards.
        ASSERT_NE(mkdtemp(&pattern[0]), nullptr);
        dir_ = pattern;
        socket_ = dir_ + "/sm.sock";
    }
    void TearDown() override {
        for (pid_t pid : running_) {
            kill(pid, SIGKILL);
            // Calls wait_status rather than Wait, which would erase from running_ while this loop
            // is iterating over it.
            wait_status(pid);
        }
        const std::string command = "rm -rf '" + dir_ + "'";
        EXPECT_EQ(system(command.c_str()), 0);
    }

    // Starts the manager on socket_ and waits for its readiness byte. Returns
    // the process, and in *ready whether the byte came (rather than the end of
    // the pipe, when the manager exited first).
    pid_t Start(bool *ready, const std::vector<std::string> &extra = {}) {
        int pipe_fds[2];
        EXPECT_EQ(pipe(pipe_fds), 0);
        std::vector<std::string> words = emulator_words();
        words.push_back(SERVICEMANAGER_PATH);
        // The descriptor number stays valid in the manager because pipe() does not set
        // close-on-exec and the child keeps the write end open.
        words.insert(words.end(), {"--socket", socket_, "--ready-fd", std::to_string(pipe_fds[1]),
                                   "--echo", "demo.echo"});
        // The extra words go last, so the manager has already taken the valid options when it
        // meets a bad one.
        words.insert(words.end(), extra.begin(), extra.end());
        std::vector<char *> argv;
        for (std::string &w : words) {
            argv.push_back(&w[0]);
        }
        argv.push_back(nullptr);
        // Numbered by how many managers are still running: a second one started beside a live
        // first writes to ".1" and leaves ".0" intact. Once a manager is reaped its number can be
        // reused, and O_TRUNC clears the old text.
        const std::string err = dir_ + "/manager.err." + std::to_string(running_.size());
        const pid_t pid = fork();
        if (pid == 0) {
            close(pipe_fds[0]);
            const int fd = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            dup2(fd, STDERR_FILENO);
            const int out = open("/dev/null", O_WRONLY);
            dup2(out, STDOUT_FILENO);
            execvp(argv[0], argv.data());
            // Reached only if execvp fails. _exit skips the exit handlers inherited from the test
            // process, and 127 matches none of the statuses the tests expect.
            _exit(127);
        }
        // The parent's copy of the write end must be closed before the read; otherwise a manager
        // that exits early would never produce end of file and the read would block forever.
        close(pipe_fds[1]);
        char byte = 0;
        ssize_t n;
        do {
            n = read(pipe_fds[0], &byte, 1);
        } while (n < 0 && errno == EINTR);
        close(pipe_fds[0]);
        *ready = n == 1;
        running_.push_back(pid);
        last_err_ = err;
        return pid;
    }

    // The exit status of a manager that must refuse to start; one that became
    // ready all the same is stopped and reported.
    int RefusedStatus(pid_t pid, bool ready) {
        if (ready) {
            ADD_FAILURE() << "the manager started";
            Stop(pid, SIGTERM);
            return -1;
        }
        return Wait(pid);
    }

    int Stop(pid_t pid, int signal) {
        kill(pid, signal);
        return Wait(pid);
    }
    int Wait(pid_t pid) {
        const int status = wait_status(pid);
        // A reaped pid may be reused by the system, so it leaves the list before TearDown could
        // send SIGKILL to it.
        running_.erase(std::remove(running_.begin(), running_.end(), pid), running_.end());
        return status;
    }

    std::string dir_;
    std::string socket_;
    // Error output of the most recent Start only; a test that needs an earlier manager's text must
    // read it before starting another.
    std::string last_err_;
    // Managers started and not yet reaped.
    std::vector<pid_t> running_;
};

TEST_F(Manager, ReadyOnceItAcceptsAndGoneAfterASignal) {
    // Both rounds use the same socket path, so the second also shows that the first shutdown left
    // nothing in the way.
    for (const int signal : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(strsignal(signal));
        bool ready = false;
        const pid_t pid = Start(&ready);
        ASSERT_TRUE(ready) << read_file(last_err_);
        // Readiness means a connection now succeeds, without retrying.
        EXPECT_TRUE(accepts_connections(socket_));
        // Status 0 means the manager's handler ran; an unhandled SIGTERM (15) would show up as
        // 143.
        EXPECT_EQ(Stop(pid, signal), 0);
        struct stat st;
        EXPECT_NE(lstat(socket_.c_str(), &st), 0) << "socket left behind";
        EXPECT_FALSE(accepts_connections(socket_));
    }
}

// A socket left by a manager that was killed is replaced.
TEST_F(Manager, ReplacesAStaleSocket) {
    bool ready = false;
    const pid_t killed = Start(&ready);
    ASSERT_TRUE(ready);
    // SIGKILL cannot be caught, so the handler that unlinks the socket never runs and the stale
    // file this test needs is left behind.
    EXPECT_EQ(Stop(killed, SIGKILL), 128 + SIGKILL);
    struct stat st;
    ASSERT_EQ(lstat(socket_.c_str(), &st), 0);
    ASSERT_TRUE(S_ISSOCK(st.st_mode));
    const pid_t pid = Start(&ready);
    ASSERT_TRUE(ready) << read_file(last_err_);
    EXPECT_TRUE(accepts_connections(socket_));
    EXPECT_EQ(Stop(pid, SIGTERM), 0);
}

TEST_F(Manager, LeavesALiveManagerAlone) {
    bool ready = false;
    const pid_t first = Start(&ready);
    ASSERT_TRUE(ready);
    const pid_t second = Start(&ready);
    EXPECT_EQ(RefusedStatus(second, ready), 1);
    EXPECT_NE(read_file(last_err_).find("already answers"), std::string::npos);
    // The refused manager must not have unlinked or rebound the path, so the first one still has
    // to be reachable there.
    EXPECT_TRUE(accepts_connections(socket_));
    EXPECT_EQ(Stop(first, SIGTERM), 0);
}

// What is at the socket path and not a socket is not the manager's to delete.
TEST_F(Manager, LeavesWhatIsNotASocket) {
    struct Case {
        const char *what;
        void (*make)(const std::string &path);
        mode_t type;
    };
    const Case cases[] = {
        {"regular file", [](const std::string &path) { std::ofstream(path) << "precious\n"; },
         S_IFREG},
        {"directory", [](const std::string &path) { mkdir(path.c_str(), 0700); }, S_IFDIR},
        {"symbolic link",
         [](const std::string &path) { EXPECT_EQ(symlink("elsewhere", path.c_str()), 0); },
         S_IFLNK},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        c.make(socket_);
        // Starts out true so that the false RefusedStatus relies on must come from Start.
        bool ready = true;
        const pid_t pid = Start(&ready);
        EXPECT_EQ(RefusedStatus(pid, ready), 1);
        EXPECT_NE(read_file(last_err_).find("not a socket"), std::string::npos)
            << read_file(last_err_);
        struct stat st;
        // lstat looks at the link itself; stat would follow it to "elsewhere", which does not
        // exist.
        ASSERT_EQ(lstat(socket_.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & S_IFMT, c.type);
        if (c.type == S_IFREG) {
            EXPECT_EQ(read_file(socket_), "precious\n");
        }
        // Clears the path for the next case. For the symbolic link, rm removes the link and not
        // its target.
        const std::string command = "rm -rf '" + socket_ + "'";
        ASSERT_EQ(system(command.c_str()), 0);
    }
}

TEST_F(Manager, RefusesOptionsItDoesNotKnow) {
    const std::vector<std::vector<std::string>> cases = {
        {"--ready-fd", "3x"}, {"--ready-fd", ""}, {"--readyfd", "3"}, {"stray"}};
    for (const std::vector<std::string> &args : cases) {
        SCOPED_TRACE(args[0]);
        bool ready = true;
        const pid_t pid = Start(&ready, args);
        EXPECT_EQ(RefusedStatus(pid, ready), 2);
        struct stat st;
        // Options are parsed before the manager touches the path, so a usage error leaves no
        // socket there.
        EXPECT_NE(lstat(socket_.c_str(), &st), 0);
    }
}

}  // namespace

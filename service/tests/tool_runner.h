// Runs the built service tool and the stand-in service manager as processes,
// each test in its own temporary directory with its own manager socket.
#ifndef SERVICE_TESTS_TOOL_RUNNER_H
#define SERVICE_TESTS_TOOL_RUNNER_H

#include <sys/types.h>

#include <string>
#include <vector>

struct ToolRun {
    int status;  // exit status, or 128 + signal number
    std::string out;
    std::string err;
};

class ToolRunner {
  public:
    ToolRunner();
    ~ToolRunner();
    ToolRunner(const ToolRunner &) = delete;
    ToolRunner &operator=(const ToolRunner &) = delete;

    // Starts the manager with these arguments (plus its socket and readiness
    // pipe) and returns once it accepts connections; false if it exited.
    bool start_manager(const std::vector<std::string> &args);
    void stop_manager();

    // Runs the service tool to completion against this runner's socket.
    ToolRun run_service(const std::vector<std::string> &args);

    // What the manager has logged since the previous call.
    std::string take_manager_log();

    const std::string &socket_path() const { return socket_; }

  private:
    std::string dir_;
    std::string socket_;
    pid_t manager_ = -1;
    size_t log_seen_ = 0;
};

#endif  // SERVICE_TESTS_TOOL_RUNNER_H

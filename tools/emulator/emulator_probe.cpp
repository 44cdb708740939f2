// The smallest ARMv7 program that does what breaks first when the emulator
// pairs a loader with a C library of another version: it starts a thread and
// forks. Exit 0 and "ok" only when both worked.
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <thread>

namespace {

constexpr int kChildStatus = 42;  // the child's exit status, checked by the parent

}  // namespace

int main() {
    bool ran = false;
    std::thread thread([&ran] { ran = true; });
    thread.join();
    if (!ran) {
        std::fprintf(stderr, "emulator_probe: the thread did not run\n");
        return 1;
    }
    const pid_t child = fork();
    if (child < 0) {
        std::perror("emulator_probe: fork");
        return 1;
    }
    if (child == 0) {
        _exit(kChildStatus);
    }
    int status = 0;
    if (waitpid(child, &status, 0) != child || !WIFEXITED(status) ||
        WEXITSTATUS(status) != kChildStatus) {
        std::fprintf(stderr, "emulator_probe: the child did not exit with %d (status %#x)\n",
                     kChildStatus, static_cast<unsigned>(status));
        return 1;
    }
    std::puts("ok");
    return 0;
}

// rig_probe: performs the calls its arguments name, one after another, so that
// the rig's tests can see what the rig makes of each. Prints one line per call:
// "CALL RESULT", RESULT being "ok" for a descriptor or stream, the number the
// call returned, or "-1 ERRNO-NAME".
//
//   open PATH r|w      open for reading, or to write (create, truncate)
//   fopen PATH MODE    fopen with MODE
//   write TEXT         write TEXT to the descriptor opened last
//   read               read up to 64 bytes from it (the count is printed)
//   fsync | close      on the descriptor opened last
//   rename FROM TO | mkdir PATH | unlink PATH | access PATH
//   scan               open and close "/dev/input" itself, as a scan of it does
//   node PATH          open an input node and query its name (printed)
//   axes               query the nine axes of the node opened last ("x": failed)
//   report             open "/dev/sensor_report"
//   clock              CLOCK_MONOTONIC in ns
//   sleep US           usleep
//   log PRIORITY TAG TEXT   __android_log_print(PRIORITY, TAG, "%s", TEXT), with
//                      "\n" and "\t" in TEXT turned into a newline and a tab
#include <errno.h>
#include <fcntl.h>
#include <linux/input.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform_log.h"

namespace {

constexpr int kNameBytes = 80;
constexpr size_t kReadBytes = 64;
constexpr unsigned kAxisCodes[9] = {ABS_X,     ABS_Y,  ABS_Z,  ABS_HAT0X, ABS_HAT0Y,
                                    ABS_BRAKE, ABS_RX, ABS_RY, ABS_RZ};

void print_result(const char *call, long long result) {
    if (result < 0) {
        std::printf("%s -1 %s\n", call, strerrorname_np(errno));
    } else {
        std::printf("%s %lld\n", call, result);
    }
}

void print_opened(const char *call, bool opened) {
    if (opened) {
        std::printf("%s ok\n", call);
    } else {
        std::printf("%s -1 %s\n", call, strerrorname_np(errno));
    }
}

int usage() {
    std::fprintf(stderr, "usage: rig_probe CALL [ARG...] ...\n");
    return 2;
}

}  // namespace

int main(int argc, char **argv) {
    int fd = -1;
    int node = -1;
    for (int i = 1; i < argc; ++i) {
        const std::string call = argv[i];
        const int left = argc - 1 - i;
        if (call == "open" && left >= 2) {
            const std::string mode = argv[i + 2];
            const int flags = mode == "w" ? O_WRONLY | O_CREAT | O_TRUNC : O_RDONLY;
            fd = open(argv[i + 1], flags, 0666);
            print_opened("open", fd >= 0);
            i += 2;
        } else if (call == "fopen" && left >= 2) {
            print_opened("fopen", std::fopen(argv[i + 1], argv[i + 2]) != nullptr);
            i += 2;
        } else if (call == "write" && left >= 1) {
            ++i;
            print_result("write", write(fd, argv[i], strlen(argv[i])));
        } else if (call == "read") {
            char buffer[kReadBytes];
            print_result("read", read(fd, buffer, sizeof(buffer)));
        } else if (call == "fsync") {
            print_result("fsync", fsync(fd));
        } else if (call == "close") {
            print_result("close", close(fd));
        } else if (call == "rename" && left >= 2) {
            print_result("rename", rename(argv[i + 1], argv[i + 2]));
            i += 2;
        } else if (call == "mkdir" && left >= 1) {
            print_result("mkdir", mkdir(argv[++i], 0777));
        } else if (call == "unlink" && left >= 1) {
            print_result("unlink", unlink(argv[++i]));
        } else if (call == "access" && left >= 1) {
            print_result("access", access(argv[++i], F_OK));
        } else if (call == "scan") {
            const int dir = open("/dev/input", O_RDONLY | O_DIRECTORY);
            print_result("scan", dir < 0 ? -1 : close(dir));
        } else if (call == "node" && left >= 1) {
            node = open(argv[++i], O_RDONLY);
            if (node < 0) {
                print_opened("node", false);
                continue;
            }
            char name[kNameBytes] = {};
            if (ioctl(node, EVIOCGNAME(kNameBytes - 1), name) < 0) {
                print_result("node", -1);
            } else {
                std::printf("node %s\n", name);
            }
        } else if (call == "axes") {
            std::string line = "axes";
            for (unsigned code : kAxisCodes) {
                input_absinfo info = {};
                line += ioctl(node, EVIOCGABS(code), &info) == 0 ? " " + std::to_string(info.value)
                                                                 : std::string(" x");
            }
            std::printf("%s\n", line.c_str());
        } else if (call == "report") {
            print_opened("report", open("/dev/sensor_report", O_RDONLY) >= 0);
        } else if (call == "clock") {
            timespec now = {};
            clock_gettime(CLOCK_MONOTONIC, &now);
            std::printf("clock %lld\n", static_cast<long long>(now.tv_sec) * 1000000000LL +
                                            static_cast<long long>(now.tv_nsec));
        } else if (call == "log" && left >= 3) {
            const int priority = std::atoi(argv[i + 1]);
            const char *tag = argv[i + 2];
            std::string text = argv[i + 3];
            for (const auto &[escape, character] : {std::pair{"\\n", "\n"}, {"\\t", "\t"}}) {
                for (size_t at; (at = text.find(escape)) != std::string::npos;) {
                    text.replace(at, 2, character);
                }
            }
            i += 3;
            print_result("log",
                         __android_log_print(priority, tag, "%s", text.c_str()) < 0 ? -1 : 0);
        } else if (call == "sleep" && left >= 1) {
            usleep(static_cast<useconds_t>(std::strtoul(argv[++i], nullptr, 10)));
        } else {
            return usage();
        }
        // Each line reaches the file before the next call, which may be the last.
        std::fflush(stdout);
    }
    return 0;
}

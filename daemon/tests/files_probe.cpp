// Runs one of the daemon's file routines, for the rig tests of the routines the
// daemon itself calls only rarely. Prints "result N" and, for loads, the data.
//
//   files_probe save-state LENGTH BYTE    save LENGTH bytes of value BYTE
//   files_probe save-calib X Y Z LEVEL
//   files_probe load-state LENGTH         buffer pre-filled with 0xAA, printed in hex
//   files_probe load-calib
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "data_files.h"

namespace {

constexpr size_t kMaxLength = 4096;
constexpr unsigned char kStaleByte = 0xAA;  // what a reused buffer might hold

int usage() {
    std::fprintf(stderr, "usage: files_probe save-state|save-calib|load-state|load-calib ...\n");
    return 2;
}

}  // namespace

int main(int argc, char **argv) {
    static unsigned char buffer[kMaxLength];
    if (argc < 2) {
        return usage();
    }
    const char *command = argv[1];
    if (std::strcmp(command, "save-state") == 0 && argc == 4) {
        const size_t length = std::strtoul(argv[2], nullptr, 10);
        if (length > kMaxLength) {
            return usage();
        }
        std::memset(buffer, static_cast<int>(std::strtol(argv[3], nullptr, 0)), length);
        std::printf("result %d\n", save_fusion_state(buffer, length));
    } else if (std::strcmp(command, "save-calib") == 0 && argc == 6) {
        std::printf("result %d\n", save_calibration(std::atoi(argv[2]), std::atoi(argv[3]),
                                                    std::atoi(argv[4]), std::atoi(argv[5])));
    } else if (std::strcmp(command, "load-state") == 0 && argc == 3) {
        const size_t length = std::strtoul(argv[2], nullptr, 10);
        if (length > kMaxLength) {
            return usage();
        }
        std::memset(buffer, kStaleByte, sizeof(buffer));
        std::printf("result %d\n", load_fusion_state(buffer, length));
        for (size_t i = 0; i < length; ++i) {
            std::printf("%02x", buffer[i]);
        }
        std::printf("\n");
    } else if (std::strcmp(command, "load-calib") == 0 && argc == 2) {
        int32_t v[4] = {0, 0, 0, 0};
        const int result = load_calibration(&v[0], &v[1], &v[2], &v[3]);
        std::printf("result %d\n%d %d %d %d\n", result, v[0], v[1], v[2], v[3]);
    } else {
        return usage();
    }
    return 0;
}

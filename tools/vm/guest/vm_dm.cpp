// vm_dm: the device-mapper devices of the crash-state jobs, made without dmsetup.
//
//   vm_dm log-writes NAME DATA LOG    every write to the new device goes to DATA
//                                     and is recorded, with flushes and FUA, on LOG
//   vm_dm linear NAME DISK START SECTORS   SECTORS of DISK from sector START
//   vm_dm mark NAME TEXT              a mark in NAME's write log
//   vm_dm remove NAME
//
// log-writes and linear print the new device's node ("/dev/dm-N").
#include <stdio.h>
#include <stdlib.h>

#include <string>

#include "dm_control.h"

namespace {

int usage() {
    fprintf(stderr,
            "usage: vm_dm log-writes NAME DATA LOG | linear NAME DISK START SECTORS | "
            "mark NAME TEXT | remove NAME\n");
    return 2;
}

// A decimal count of sectors, or -1 for anything else.
long long sectors_arg(const char *text) {
    char *end = nullptr;
    const long long n = strtoll(text, &end, 10);
    return end != text && *end == '\0' && n >= 0 ? n : -1;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc < 3) {
        return usage();
    }
    const std::string command = argv[1];
    const char *name = argv[2];
    std::string error;
    std::string node;
    int result;
    if (command == "log-writes" && argc == 5) {
        const int64_t sectors = dm_device_sectors(argv[3]);
        if (sectors <= 0) {
            fprintf(stderr, "vm_dm: cannot size %s\n", argv[3]);
            return 1;
        }
        const std::string params = std::string(argv[3]) + " " + argv[4];
        result = dm_create(name, "log-writes", static_cast<uint64_t>(sectors), params.c_str(),
                           &node, &error);
    } else if (command == "linear" && argc == 6) {
        const long long start = sectors_arg(argv[4]);
        const long long sectors = sectors_arg(argv[5]);
        if (start < 0 || sectors <= 0) {
            return usage();
        }
        const std::string params = std::string(argv[3]) + " " + argv[4];
        result = dm_create(name, "linear", static_cast<uint64_t>(sectors), params.c_str(), &node,
                           &error);
    } else if (command == "mark" && argc == 4) {
        result = dm_message(name, (std::string("mark ") + argv[3]).c_str(), &error);
    } else if (command == "remove" && argc == 3) {
        result = dm_remove(name, &error);
    } else {
        return usage();
    }
    if (result != 0) {
        fprintf(stderr, "vm_dm %s %s: %s\n", argv[1], name, error.c_str());
        return 1;
    }
    if (!node.empty()) {
        printf("%s\n", node.c_str());
    }
    return 0;
}

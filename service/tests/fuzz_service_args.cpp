// Drives the argument walk of "call" and the parcel it builds: the input is
// split at NUL bytes into command-line words.
#include <fcntl.h>
#include <stddef.h>
#include <stdint.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "service.h"

namespace {

constexpr size_t kMaxWords = 4096;

}  // namespace

// The parcel dump goes to aout; standard output is discarded so that only
// libFuzzer's own reports (on standard error) remain.
extern "C" int LLVMFuzzerInitialize(int * /*argc*/, char *** /*argv*/) {
    const int null_fd = open("/dev/null", O_WRONLY);
    if (null_fd >= 0) {
        dup2(null_fd, STDOUT_FILENO);
        close(null_fd);
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::vector<std::string> words(1);
    for (size_t i = 0; i < size && words.size() <= kMaxWords; ++i) {
        if (data[i] == 0) {
            words.emplace_back();
        } else {
            words.back().push_back(static_cast<char>(data[i]));
        }
    }
    std::vector<const char *> argv;
    for (const std::string &w : words) {
        argv.push_back(w.c_str());
    }
    const int argc = static_cast<int>(argv.size());
    argv.push_back(nullptr);

    android::Parcel parcel;
    parcel.writeInterfaceToken(android::String16(argv[0]));
    const CallArgsResult result = service_write_call_args(&parcel, argc, argv.data(), 1);
    if (result.error != CALL_ARGS_OK && (result.word < 1 || result.word >= argc)) {
        __builtin_trap();  // the reported word must be one of the arguments
    }
    parcel.print(android::aout, 0);
    android::aout << service_ascii_form(android::String16(argv[0])).c_str() << android::endl;
    (void)service_atoi(argv[argc - 1]);
    return 0;
}

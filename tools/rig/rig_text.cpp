// Heap-free text for the rig: appending words and numbers to fixed buffers.
#include "rig_text.h"

#include <string.h>

namespace rig {

namespace {

constexpr size_t kInt64DigitsBytes = 24;  // sign, 19 digits, NUL, and to spare

}  // namespace

size_t append(char *out, size_t size, size_t at, const char *text) {
    while (*text != '\0' && at + 1 < size) {
        out[at++] = *text++;
    }
    out[at] = '\0';
    return at;
}

size_t append_int(char *out, size_t size, size_t at, int64_t value) {
    char digits[kInt64DigitsBytes];
    int n = 0;
    uint64_t v = value < 0 ? static_cast<uint64_t>(0) - static_cast<uint64_t>(value)
                           : static_cast<uint64_t>(value);
    do {
        digits[n++] = static_cast<char>('0' + v % 10);
        v /= 10;
    } while (v != 0);
    if (value < 0) {
        digits[n++] = '-';
    }
    char text[kInt64DigitsBytes];
    for (int i = 0; i < n; ++i) {
        text[i] = digits[n - 1 - i];
    }
    text[n] = '\0';
    return append(out, size, at, text);
}

const char *basename_of(const char *path) {
    const char *slash = strrchr(path, '/');
    return slash != nullptr ? slash + 1 : path;
}

}  // namespace rig

// atoi for the call arguments, defined for every input.
#include "service.h"

namespace {

constexpr int64_t kInt32Max = 2147483647;
constexpr int64_t kInt32MinMagnitude = 2147483648;

bool is_space(char c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

}  // namespace

// Accumulates the magnitude in 64 bits and stops growing it once it passes
// the int32 range, so neither overflow nor the C library's undefined atoi
// result can occur.
int32_t service_atoi(const char *text) {
    const char *p = text;
    while (is_space(*p)) {
        ++p;
    }
    bool negative = false;
    if (*p == '+' || *p == '-') {
        negative = *p == '-';
        ++p;
    }
    int64_t magnitude = 0;
    for (; *p >= '0' && *p <= '9'; ++p) {
        if (magnitude <= kInt32MinMagnitude) {
            magnitude = magnitude * 10 + (*p - '0');
        }
    }
    if (negative) {
        return magnitude >= kInt32MinMagnitude ? static_cast<int32_t>(-kInt32MinMagnitude)
                                               : static_cast<int32_t>(-magnitude);
    }
    return magnitude > kInt32Max ? static_cast<int32_t>(kInt32Max)
                                 : static_cast<int32_t>(magnitude);
}

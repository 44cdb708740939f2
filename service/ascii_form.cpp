// The ASCII form of service names and interface descriptors.
#include <vector>

#include "service.h"

namespace {

constexpr char kNoEarlierCharacter = '?';  // stands in for a non-ASCII first unit

}  // namespace

android::String8 service_ascii_form(const android::String16 &text) {
    std::vector<char> out(text.size());
    char last = kNoEarlierCharacter;
    const char16_t *units = string16_units(text);
    for (size_t i = 0; i < text.size(); ++i) {
        const char16_t unit = units[i];
        if (unit < 128) {
            last = static_cast<char>(unit);
        }
        out[i] = last;
    }
    return android::String8(out.data(), out.size());
}

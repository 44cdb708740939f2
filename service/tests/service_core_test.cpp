// The tool's conversions, in process.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "service.h"

namespace {

TEST(ServiceAtoiTest, ReadsLikeAtoiAndSaturates) {
    struct Case {
        const char *text;
        int32_t expected;
    };
    const Case cases[] = {
        {"0", 0},
        {"42", 42},
        {"-42", -42},
        {"+7", 7},
        {" \t\n-8", -8},
        {"12abc", 12},
        {"abc", 0},
        {"", 0},
        {"-", 0},
        {"- 1", 0},
        {"2147483647", 2147483647},
        {"2147483648", 2147483647},
        {"-2147483648", -2147483647 - 1},
        {"-2147483649", -2147483647 - 1},
        {"000000000000000000000000000123", 123},
        {"99999999999999999999999999999999", 2147483647},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(service_atoi(c.text), c.expected);
    }
}

TEST(ServiceAsciiFormTest, RepeatsThePreviousCharacterForNonAsciiUnits) {
    struct Case {
        const char *name;
        std::vector<char16_t> units;
        const char *expected;
    };
    const Case cases[] = {
        {"empty", {}, ""},
        {"ascii", {'a', 'b'}, "ab"},
        {"a e-acute b", {'a', 0x00E9, 'b'}, "aab"},
        {"unit 127 is ascii", {'a', 0x7F}, "a\x7F"},
        {"unit 128 repeats", {'a', 0x80}, "aa"},
        {"first unit non-ascii", {0x00E9, 0x00E9, 'x'}, "??x"},
        {"surrogate pair is two units", {'z', 0xD83D, 0xDE00}, "zzz"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const android::String8 ascii =
            service_ascii_form(android::String16(c.units.data(), c.units.size()));
        EXPECT_EQ(std::string(ascii.c_str(), ascii.size()), c.expected);
    }
}

}  // namespace

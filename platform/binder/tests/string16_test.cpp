/*
 * Runs tables of inputs through the UTF-8 to UTF-16 conversion in String16 and the reverse one in
 * String8. Results are compared unit by unit or byte by byte, so the number of replacement
 * characters is checked along with their position. The ill-formed rows pin down where decoding
 * resumes after an error.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "binder.h"

namespace {

using android::String16;
using android::String8;

std::vector<char16_t> units(const String16 &s) {
    return std::vector<char16_t>(s.data(), s.data() + s.size());
}

struct Utf8Case {
    const char *name;
    const char *utf8;
    std::vector<char16_t> expected;
};

// Ill-formed input: each maximal broken subsequence gives one U+FFFD and
// decoding resumes right after it.
TEST(String16Test, ConvertsUtf8AndReplacesIllFormedSequences) {
    // Literals are split before a following "b" because a hex escape would otherwise take it in as
    // another digit. In the overlong row, 80 is not allowed after E0, so E0 is replaced alone and
    // 80 and AF then count as stray bytes, giving three replacements.
    const Utf8Case cases[] = {
        {"empty", "", {}},
        {"ascii", "hello", {'h', 'e', 'l', 'l', 'o'}},
        {"two byte",
         "a\xC3\xA9"
         "b",
         {'a', 0x00E9, 'b'}},
        {"three byte", "\xE2\x82\xAC", {0x20AC}},
        {"four byte gives a surrogate pair", "\xF0\x9F\x98\x80", {0xD83D, 0xDE00}},
        {"highest code point", "\xF4\x8F\xBF\xBF", {0xDBFF, 0xDFFF}},
        {"stray continuation",
         "a\x80"
         "b",
         {'a', 0xFFFD, 'b'}},
        {"invalid lead bytes", "\xFF\xFE\xC0\xC1", {0xFFFD, 0xFFFD, 0xFFFD, 0xFFFD}},
        {"truncated at end", "a\xE2\x82", {'a', 0xFFFD}},
        {"truncated before ascii", "\xE2\x82z", {0xFFFD, 'z'}},
        {"overlong three byte", "\xE0\x80\xAF", {0xFFFD, 0xFFFD, 0xFFFD}},
        {"encoded surrogate", "\xED\xA0\x80", {0xFFFD, 0xFFFD, 0xFFFD}},
        {"above U+10FFFF", "\xF4\x90\x80\x80", {0xFFFD, 0xFFFD, 0xFFFD, 0xFFFD}},
        {"truncated four byte then two byte", "\xF0\x9F\xC3\xA9", {0xFFFD, 0x00E9}},
    };
    for (const Utf8Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(units(String16(c.utf8)), c.expected);
    }
}

TEST(String16Test, NullPointerGivesEmptyString) {
    // Must not reach strlen, which needs a valid pointer.
    EXPECT_EQ(String16(nullptr).size(), 0u);
}

struct Utf16Case {
    const char *name;
    std::vector<char16_t> utf16;
    std::string expected;
};

TEST(String8Test, ConvertsUtf16ToUtf8) {
    // In the unpaired high surrogate row the 'x' has to survive: only the surrogate is replaced,
    // and the unit after it is converted normally.
    const Utf16Case cases[] = {
        {"ascii", {'a', 'b'}, "ab"},
        {"two and three byte", {0x00E9, 0x20AC}, "\xC3\xA9\xE2\x82\xAC"},
        {"surrogate pair", {0xD83D, 0xDE00}, "\xF0\x9F\x98\x80"},
        {"unpaired high surrogate", {0xD83D, 'x'}, "\xEF\xBF\xBDx"},
        {"unpaired low surrogate", {0xDE00}, "\xEF\xBF\xBD"},
        {"high surrogate at end", {'x', 0xD83D}, "x\xEF\xBF\xBD"},
    };
    for (const Utf16Case &c : cases) {
        SCOPED_TRACE(c.name);
        const String8 s(String16(c.utf16.data(), c.utf16.size()));
        // Built with the explicit size, so a wrong length shows up as well as wrong bytes.
        EXPECT_EQ(std::string(s.c_str(), s.size()), c.expected);
    }
}

}  // namespace

// UTF-8 <-> UTF-16 conversion for String16 and String8.
#include <string.h>

#include "binder.h"

namespace android {

namespace {

constexpr char32_t kReplacement = 0xFFFD;
constexpr char32_t kMaxCodePoint = 0x10FFFF;

// Expects a value of at most U+10FFFF. U+1F600 leaves v = 0xF600, whose upper bits 0x3D give
// 0xD83D and whose low ten bits 0x200 give 0xDE00.
void append_utf16(std::vector<char16_t> *out, char32_t cp) {
    if (cp < 0x10000) {
        out->push_back(static_cast<char16_t>(cp));
        return;
    }
    const char32_t v = cp - 0x10000;
    out->push_back(static_cast<char16_t>(0xD800 + (v >> 10)));
    out->push_back(static_cast<char16_t>(0xDC00 + (v & 0x3FF)));
}

// Does not reject surrogates, so the caller must have replaced them. U+20AC takes the three-byte
// branch and becomes E2 82 AC.
void append_utf8(std::string *out, char32_t cp) {
    if (cp < 0x80) {
        out->push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out->push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out->push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out->push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out->push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

// Length of the sequence a lead byte starts and the allowed range of the
// second byte (which rules out overlong forms, surrogates and values above
// U+10FFFF); length 0 for a byte that cannot start a sequence.
struct LeadByte {
    int length;
    unsigned char second_min;
    unsigned char second_max;
};

LeadByte classify_lead(unsigned char b) {
    // C0 and C1 are left out because they could only start overlong forms of ASCII characters.
    if (b >= 0xC2 && b <= 0xDF)
        return {2, 0x80, 0xBF};
    // With a second byte below A0 the value would be under U+0800, which fits in two bytes.
    if (b == 0xE0)
        return {3, 0xA0, 0xBF};
    // A second byte of A0 or more would encode a surrogate. This test has to come before the
    // general E1 to EF range, which also contains ED.
    if (b == 0xED)
        return {3, 0x80, 0x9F};
    if (b >= 0xE1 && b <= 0xEF)
        return {3, 0x80, 0xBF};
    // A second byte below 90 would give a value under U+10000, an overlong form.
    if (b == 0xF0)
        return {4, 0x90, 0xBF};
    if (b >= 0xF1 && b <= 0xF3)
        return {4, 0x80, 0xBF};
    // A second byte above 8F would exceed U+10FFFF.
    if (b == 0xF4)
        return {4, 0x80, 0x8F};
    return {0, 0, 0};
}

}  // namespace

// Each maximal ill-formed subsequence becomes one U+FFFD, so decoding always
// resumes at the first byte that could not belong to the broken sequence.
String16::String16(const char *utf8) {
    if (utf8 == nullptr) {
        return;
    }
    const unsigned char *s = reinterpret_cast<const unsigned char *>(utf8);
    // The first NUL ends the input, so this constructor cannot produce a string containing U+0000.
    const size_t n = strlen(utf8);
    // Enough for any input: no sequence gives more units than it has bytes, and four bytes give at
    // most two.
    units_.reserve(n);
    size_t i = 0;
    while (i < n) {
        const unsigned char b = s[i];
        if (b < 0x80) {
            units_.push_back(b);
            ++i;
            continue;
        }
        const LeadByte lead = classify_lead(b);
        if (lead.length == 0) {
            units_.push_back(static_cast<char16_t>(kReplacement));
            ++i;
            continue;
        }
        // Keeps the payload bits of the lead byte: the mask is 0x1F, 0x0F or 0x07 for lengths 2, 3
        // and 4.
        char32_t cp = b & (0x7Fu >> lead.length);
        int j = 1;
        for (; j < lead.length; ++j) {
            if (i + static_cast<size_t>(j) >= n) {
                break;
            }
            const unsigned char c = s[i + static_cast<size_t>(j)];
            const unsigned char lo = j == 1 ? lead.second_min : 0x80;
            const unsigned char hi = j == 1 ? lead.second_max : 0xBF;
            if (c < lo || c > hi) {
                break;
            }
            cp = (cp << 6) | (c & 0x3Fu);
        }
        if (j < lead.length) {
            units_.push_back(static_cast<char16_t>(kReplacement));
            // Skips the lead and the j - 1 continuation bytes accepted, but not the byte that
            // broke the sequence. E2 82 followed by 'z' gives one U+FFFD and then 'z'. As j is at
            // least 1, the loop always advances.
            i += static_cast<size_t>(j);
            continue;
        }
        append_utf16(&units_, cp);
        i += static_cast<size_t>(lead.length);
    }
}

// Units are copied unchecked, so unpaired surrogates and NULs are kept.
String16::String16(const char16_t *units, size_t count) : units_(units, units + count) {}

String8::String8(const char *text) : text_(text != nullptr ? text : "") {}

String8::String8(const char *text, size_t length) : text_(text, length) {}

String8::String8(const String16 &text) {
    const char16_t *u = text.data();
    const size_t n = text.size();
    text_.reserve(n);
    for (size_t i = 0; i < n; ++i) {
        char32_t cp = u[i];
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < n && u[i + 1] >= 0xDC00 && u[i + 1] <= 0xDFFF) {
            // For D83D DE00 this is 0x10000 + 0xF400 + 0x200 = 0x1F600.
            cp = 0x10000 + ((cp - 0xD800) << 10) + (u[i + 1] - 0xDC00u);
            ++i;
        } else if (cp >= 0xD800 && cp <= 0xDFFF) {
            cp = kReplacement;
        }
        if (cp > kMaxCodePoint) {
            cp = kReplacement;
        }
        append_utf8(&text_, cp);
    }
}

}  // namespace android

/*
 * Turns the raw bytes of either data file into report lines and one verdict, which is false once a
 * problem has been noted. Both decoders collect their lines in a Builder and return early when
 * what follows could no longer be used. The calibration text is parsed as numbers and also split
 * into words, so that a message can quote the place where reading stopped. The state blob is read
 * at fixed offsets, and only after its length has been checked, because the word readers do not
 * test bounds. No file is opened here and nothing is kept between calls.
 */
#include "data_file_decoder.h"

#include <math.h>
#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <cctype>
#include <vector>

#include "data_files.h"
#include "fusion.h"
#include "fusion_stage.h"

namespace {

constexpr int kCalibrationValues = 4;
constexpr size_t kShownTextBytes = 40;  // of ignored trailing text
constexpr double kDegPerRad = 57.29578;
constexpr const char *kAxisNames[3] = {"x", "y", "z"};

// Nothing sets sound back to true, so a single problem call decides the verdict however many plain
// lines follow it.
struct Builder {
    std::string text;
    bool sound = true;

    // The format indexes are 2 and 3 because the hidden this pointer counts as argument 1.
    void line(const char *format, ...) __attribute__((format(printf, 2, 3))) {
        va_list args;
        va_start(args, format);
        append("  ", format, args);
        va_end(args);
    }
    void problem(const char *format, ...) __attribute__((format(printf, 2, 3))) {
        va_list args;
        va_start(args, format);
        append("  problem: ", format, args);
        va_end(args);
        sound = false;
    }
    // The 0 tells the compiler that the arguments arrive as a va_list, so it can check only the
    // format string itself.
    void append(const char *prefix, const char *format, va_list args)
        __attribute__((format(printf, 3, 0))) {
        char buffer[512];
        // Text beyond 511 characters is cut, still terminated. Prefix and newline are added
        // outside the buffer, so even a cut item ends its line.
        vsnprintf(buffer, sizeof(buffer), format, args);
        text += prefix;
        text += buffer;
        text += "\n";
    }
    DataFileReport done() const { return DataFileReport{text, sound}; }
};

// Assembles a little-endian word byte by byte, so neither the host's byte order nor the alignment
// of offset matters. The caller must ensure that offset + 4 lies within the blob. Each byte is
// widened to uint32_t before its shift, since a top byte of 0x80 or more shifted by 24 would not
// fit an int.
uint32_t word_u32(const std::string &blob, int32_t offset) {
    const unsigned char *p = reinterpret_cast<const unsigned char *>(blob.data()) + offset;
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}
int32_t word_i32(const std::string &blob, int32_t offset) {
    const uint32_t u = word_u32(blob, offset);
    // Values above INT32_MAX go through int64 so that the final cast is always in range:
    // 0xFFFFFFFF is 4294967295, minus 4294967296 gives -1.
    return u <= static_cast<uint32_t>(INT32_MAX)
               ? static_cast<int32_t>(u)
               : static_cast<int32_t>(static_cast<int64_t>(u) - (INT64_C(1) << 32));
}
double word_f32(const std::string &blob, int32_t offset) {
    const uint32_t u = word_u32(blob, offset);
    float f;
    // Copies the bit pattern instead of converting the number. NaN and infinity survive this and
    // the widening to double, which the finiteness check relies on.
    memcpy(&f, &u, sizeof(f));
    return static_cast<double>(f);
}

// An optional sign and digits only.
bool is_integer(const std::string &word) {
    size_t i = word[0] == '-' || word[0] == '+' ? 1 : 0;
    // Catches both an empty word, where word[0] reads the terminating zero and i stays 0, and a
    // lone sign, where i is 1.
    if (i == word.size()) {
        return false;
    }
    for (; i < word.size(); ++i) {
        if (!isdigit(static_cast<unsigned char>(word[i]))) {
            return false;
        }
    }
    return true;
}

// Works on its own copy and replaces byte for byte, so the length stays the same. A newline or
// control byte from the file cannot break the one-item-per-line layout.
std::string printable(std::string text) {
    for (char &c : text) {
        if (!isprint(static_cast<unsigned char>(c))) {
            c = '?';
        }
    }
    return text;
}

// The first count whitespace-separated words of the text (empty ones past its
// end), and in *end the offset just past the last of them.
std::vector<std::string> first_words(const std::string &text, int count, size_t *end) {
    std::vector<std::string> words;
    size_t at = 0;
    for (int n = 0; n < count; ++n) {
        while (at < text.size() && isspace(static_cast<unsigned char>(text[at]))) {
            ++at;
        }
        const size_t start = at;
        while (at < text.size() && !isspace(static_cast<unsigned char>(text[at]))) {
            ++at;
        }
        // At the end of the text start equals at and both equal the size, which substr accepts and
        // answers with an empty string. The result therefore has exactly count entries.
        words.push_back(text.substr(start, at - start));
    }
    *end = at;
    return words;
}

// Byte offset of a ScaleRecord field inside record k of the blob.
int32_t record_field(int k, size_t field_offset) {
    // The field offsets come from offsetof, so this holds only while a record in the blob is laid
    // out like ScaleRecord.
    return FUSION_STATE_OFFSET_RECORDS + FUSION_STATE_RECORD_BYTES * k +
           static_cast<int32_t>(field_offset);
}

}  // namespace

DataFileReport decode_calibration_file(const std::string &bytes) {
    Builder b;
    int32_t v[kCalibrationValues] = {0, 0, 0, 0};
    // The daemon's own reading, on the bytes instead of the file.
    const int converted = parse_calibration_text(bytes.data(), bytes.size(), v);
    size_t numbers_end = 0;
    const std::vector<std::string> words = first_words(bytes, kCalibrationValues, &numbers_end);
    if (converted != kCalibrationValues) {
        // The list has four entries even for a shorter text, so a count of 0 to 3 is a valid
        // index. An empty entry means the text has no such word, and the end-of-file wording
        // stays.
        const std::string &stop = words[static_cast<size_t>(converted < 0 ? 0 : converted)];
        std::string where = "the end of the file";
        if (!stop.empty()) {
            where = "\"" + printable(stop.substr(0, kShownTextBytes)) + "\"";
            if (is_integer(stop)) {
                where += " (beyond int32)";
            }
        }
        b.problem(
            "%s: the daemon reads %d of the four numbers (offset x, y, z, level), stopping at %s; "
            "it ignores the file, uses the defaults %d %d %d with level %d and writes them back",
            bytes.empty() ? "empty" : "unreadable", converted, where.c_str(), CALIBRATION_DEFAULT_X,
            CALIBRATION_DEFAULT_Y, CALIBRATION_DEFAULT_Z, CALIBRATION_DEFAULT_LEVEL);
        // Stops here because entries of v that were not converted are still 0 and would look like
        // real offsets.
        return b.done();
    }
    b.line("offsets x y z: %d %d %d counts", v[0], v[1], v[2]);
    b.line("level: %d (offsets found later are saved only at this accuracy or above)", v[3]);
    // Only the three offsets are tested; the level in v[3] is not passed to the compass as an
    // offset.
    for (int i = 0; i < 3; ++i) {
        if (v[i] < INT16_MIN || v[i] > INT16_MAX) {
            // Keeps the low 16 bits, then reads them as signed in the message: 70000 gives 4464,
            // while 40000 is at least 0x8000 and gives 40000 - 65536 = -25536.
            const int32_t low = v[i] & 0xFFFF;
            b.problem("offset %s %d lies beyond int16: the compass gets its low 16 bits, %d",
                      kAxisNames[i], v[i], low >= 0x8000 ? low - 0x10000 : low);
        }
    }
    // What follows the fourth number, blanks aside, is never read.
    size_t extra = numbers_end;
    // save_calibration ends its text with a newline after the fourth number, so blanks must be
    // passed over or each file the daemon wrote would be reported.
    while (extra < bytes.size() && isspace(static_cast<unsigned char>(bytes[extra]))) {
        ++extra;
    }
    if (extra < bytes.size()) {
        // Counts everything up to the end of the file, later blanks included, though at most
        // kShownTextBytes of it are quoted.
        const size_t rest = bytes.size() - extra;
        b.problem("%zu bytes after the fourth number are ignored (\"%s%s\")", rest,
                  printable(bytes.substr(extra, kShownTextBytes)).c_str(),
                  rest > kShownTextBytes ? "..." : "");
    }
    return b.done();
}

// The checks run from the whole file down to its parts. Length, markers and finite floats each end
// the decoding when they fail, because nothing is restored then; a wrong tag costs only its own
// section.
DataFileReport decode_fusion_state_file(const std::string &bytes) {
    Builder b;
    const size_t size = static_cast<size_t>(FUSION_STATE_BYTES);
    // An empty file is what load_fusion_state creates when none exists, so it is a plain line and
    // the report stays sound.
    if (bytes.empty()) {
        b.line("empty: nothing saved yet (the daemon saves its state every %d reports)",
               kFusionStateSavePeriod);
        return b.done();
    }
    // This must come before the first word is read, as the readers below would otherwise run past
    // the end of the string.
    if (bytes.size() < size) {
        b.problem(
            "short: %zu of %zu bytes; the daemon reads zeros for the rest, so the end marker is "
            "missing and nothing is restored",
            bytes.size(), size);
        return b.done();
    }
    // Extra bytes do not stop the decoding: load_fusion_state reads no more than the state's size,
    // so the rest still counts.
    if (bytes.size() > size) {
        b.problem("%zu bytes beyond the %zu of the state are ignored", bytes.size() - size, size);
    }
    const uint32_t start = word_u32(bytes, FUSION_STATE_OFFSET_START);
    const uint32_t end = word_u32(bytes, FUSION_STATE_OFFSET_END);
    if (start != FUSION_STATE_START_MARKER || end != FUSION_STATE_END_MARKER) {
        // Each marker is tested again on its own so that a file with both wrong gets both
        // reported.
        if (start != FUSION_STATE_START_MARKER) {
            b.problem("start marker is 0x%08x, not 0x%08x", start, FUSION_STATE_START_MARKER);
        }
        if (end != FUSION_STATE_END_MARKER) {
            b.problem("end marker is 0x%08x, not 0x%08x", end, FUSION_STATE_END_MARKER);
        }
        b.line("the daemon ignores the whole file and starts from the library's defaults");
        return b.done();
    }
    // A float slot that is not finite, whatever its section's tag, makes the
    // daemon refuse the whole blob.
    bool finite_floats = true;
    // Records the failure and goes on, so the report names every bad float and not just the first.
    const auto check_float = [&](const std::string &name, int32_t offset) {
        const double value = word_f32(bytes, offset);
        if (!isfinite(value)) {
            b.problem("%s is %f, not a finite number", name.c_str(), value);
            finite_floats = false;
        }
    };
    for (int i = 0; i < 3; ++i) {
        check_float(std::string("gyroscope bias ") + kAxisNames[i],
                    FUSION_STATE_OFFSET_BIAS + 4 * i);
    }
    for (int k = 0; k < 3; ++k) {
        const std::string record = std::string("sensitivity record ") + kAxisNames[k] + ": ";
        for (int i = 0; i < 3; ++i) {
            check_float(record + "angle " + kAxisNames[i],
                        record_field(k, offsetof(ScaleRecord, angle)) + 4 * i);
        }
        check_float(record + "nominal path ratio",
                    record_field(k, offsetof(ScaleRecord, nominal_path_ratio)));
        check_float(record + "reference path ratio",
                    record_field(k, offsetof(ScaleRecord, reference_path_ratio)));
        check_float(record + "scale", record_field(k, offsetof(ScaleRecord, scale)));
    }
    check_float("jitter reference", FUSION_STATE_OFFSET_JITTER);
    if (!finite_floats) {
        b.line("the daemon ignores the whole file and starts from the library's defaults");
        return b.done();
    }
    b.line("markers: 0x%08x ... 0x%08x", start, end);

    // A section whose tag is wrong is skipped; the others are still restored.
    const auto section = [&](const char *name, int32_t tag_offset, int32_t tag) {
        const int32_t found = word_i32(bytes, tag_offset);
        if (found != tag) {
            b.problem("%s: tag is %d, not %d: skipped, the daemon keeps its default", name, found,
                      tag);
            return false;
        }
        return true;
    };
    if (section("gyroscope bias", FUSION_STATE_OFFSET_BIAS_TAG, FUSION_STATE_TAG_BIAS)) {
        double bias[3];
        for (int i = 0; i < 3; ++i) {
            bias[i] = word_f32(bytes, FUSION_STATE_OFFSET_BIAS + 4 * i);
        }
        // The comparison is exact while the print is rounded: a bias of 0.0001 shows as 0.000 but
        // without the remark.
        b.line("gyroscope bias x y z: %.3f %.3f %.3f counts%s", bias[0], bias[1], bias[2],
               bias[0] == 0.0 && bias[1] == 0.0 && bias[2] == 0.0 ? " (none estimated yet)" : "");
    }
    if (section("rest thresholds", FUSION_STATE_OFFSET_THRESHOLD_TAG,
                FUSION_STATE_TAG_THRESHOLDS)) {
        b.line("rest thresholds x y z: %d %d %d (raised by half when restored)",
               word_i32(bytes, FUSION_STATE_OFFSET_THRESHOLDS),
               word_i32(bytes, FUSION_STATE_OFFSET_THRESHOLDS + 4),
               word_i32(bytes, FUSION_STATE_OFFSET_THRESHOLDS + 8));
    }
    if (section("gyroscope sensitivities", FUSION_STATE_OFFSET_RECORD_TAG,
                FUSION_STATE_TAG_RECORDS)) {
        for (int k = 0; k < 3; ++k) {
            const double scale = word_f32(bytes, record_field(k, offsetof(ScaleRecord, scale)));
            // Each record holds three angles, and only the one about the record's own axis is
            // shown: for z, k is 2 and the float lies 8 bytes past the first. It is stored in
            // radians, so 1.5708 prints as 90.0.
            const double angle_deg =
                word_f32(bytes, record_field(k, offsetof(ScaleRecord, angle)) + 4 * k) * kDegPerRad;
            b.line(
                "learned sensitivity %s: %.6f deg/s per count (turn of %.1f deg at %d ms lasting "
                "%d ms; path ratios %.3f %.3f)",
                kAxisNames[k], scale, angle_deg,
                word_i32(bytes, record_field(k, offsetof(ScaleRecord, start_time))),
                word_i32(bytes, record_field(k, offsetof(ScaleRecord, duration))),
                word_f32(bytes, record_field(k, offsetof(ScaleRecord, nominal_path_ratio))),
                word_f32(bytes, record_field(k, offsetof(ScaleRecord, reference_path_ratio))));
            // Zero and negative scales end up here; NaN and infinity have already ended the
            // decoding above.
            if (!(scale > 0.0)) {
                b.problem(
                    "sensitivity %s is %f: adopted without a range test, so the gyroscope would "
                    "turn the attitude wrongly",
                    kAxisNames[k], scale);
            }
        }
    }
    if (section("jitter reference", FUSION_STATE_OFFSET_JITTER_TAG, FUSION_STATE_TAG_JITTER)) {
        const double jitter = word_f32(bytes, FUSION_STATE_OFFSET_JITTER);
        b.line("jitter reference: %.6f rad per cycle", jitter);
    }
    return b.done();
}

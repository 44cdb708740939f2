/*
 * Turns the bytes of two files a daemon keeps, a text calibration and a binary state blob, into
 * readable reports of what the daemon would make of them. The two read functions fetch the bytes
 * from a path and hand them to the decoder for that kind; a failed read becomes a report marked as
 * not decoded. The decoders also work alone on bytes already in memory. Each report is gathered in
 * a Builder, whose done() must come last because it moves the collected text and verdict into the
 * result. The blob decoder settles length, markers and finite floats before it prints any section,
 * since each check makes the next one meaningful.
 */
#include "data_file_decoder.h"

#include <errno.h>
#include <math.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <vector>

#include "data_files.h"
#include "fusion.h"
#include "fusion_stage.h"

namespace {

constexpr int kCalibrationValues = 4;
// Also caps how much of an overlong number is quoted by stop_place.
constexpr size_t kShownTextBytes = 40;  // of ignored trailing text
constexpr size_t kReadChunkBytes = 4096;
// 180 divided by pi, rounded; ample for angles printed with one decimal.
constexpr double kDegPerRad = 57.29578;
constexpr const char *kAxisNames[3] = {"x", "y", "z"};

// Collects one report. The text and sound members here are the working copies, and those inside
// report are out of date until done() runs. Soundness goes one way: it starts true, a problem
// clears it, and nothing sets it back.
struct Builder {
    std::string text;
    bool sound = true;

    // The defaults describe a decoded file with nothing wrong, so each path through the decoders
    // has to set only what differs.
    Builder() {
        report.sound = true;
        report.decoded = true;
        report.parse = CalibrationParse{0, CALIBRATION_STOP_END, 0};
        memset(report.values, 0, sizeof(report.values));
        report.tail = 0;
        report.restores_nothing = false;
        for (bool &skipped : report.section_skipped) {
            skipped = false;
        }
    }

    // The attribute counts the implicit this as argument 1, so the format is 2 and the first value
    // 3.
    void line(const char *format, ...) __attribute__((format(printf, 2, 3))) {
        va_list args;
        va_start(args, format);
        append("  ", format, args);
        va_end(args);
    }
    // Unlike line(), this also makes the whole report unsound, so it suits only findings that
    // should change the verdict.
    void problem(const char *format, ...) __attribute__((format(printf, 2, 3))) {
        va_list args;
        va_start(args, format);
        append("  problem: ", format, args);
        va_end(args);
        sound = false;
    }
    // The 0 in the attribute says the values arrive as a va_list, so the compiler checks the
    // format string alone. The list is used up here, and the caller still has to end it.
    void append(const char *prefix, const char *format, va_list args)
        __attribute__((format(printf, 3, 0))) {
        char buffer[512];
        // A message longer than 511 characters is cut, not overrun. The prefix and newline are
        // added outside the buffer, so even a cut message ends its line.
        vsnprintf(buffer, sizeof(buffer), format, args);
        text += prefix;
        text += buffer;
        text += "\n";
    }
    DataFileReport report;

    DataFileReport done() {
        report.text = text;
        report.sound = sound;
        return report;
    }
};

// Reads four bytes, lowest first, whatever the byte order of the host: 78 56 34 12 gives
// 0x12345678. There is no bounds check, so offset + 4 must not exceed the blob's size; the state
// decoder ensures this by rejecting short blobs first.
uint32_t word_u32(const std::string &blob, int32_t offset) {
    const unsigned char *p = reinterpret_cast<const unsigned char *>(blob.data()) + offset;
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}
// Reads the word as two's complement without relying on how an out-of-range cast behaves. For
// 0xFFFFFFFE, 4294967294 is above INT32_MAX, so 4294967296 is subtracted and the result is -2.
int32_t word_i32(const std::string &blob, int32_t offset) {
    const uint32_t u = word_u32(blob, offset);
    return u <= static_cast<uint32_t>(INT32_MAX)
               ? static_cast<int32_t>(u)
               : static_cast<int32_t>(static_cast<int64_t>(u) - (INT64_C(1) << 32));
}
// Copies the bit pattern instead of converting the integer's value. Widening to double is exact
// and keeps infinities and NaN, which the finite test depends on.
double word_f32(const std::string &blob, int32_t offset) {
    const uint32_t u = word_u32(blob, offset);
    float f;
    memcpy(&f, &u, sizeof(f));
    return static_cast<double>(f);
}

// Replaces byte for byte, so the length stays the same. A zero byte becomes a question mark too,
// which keeps c_str() from ending the quoted text early.
std::string printable(std::string text) {
    for (char &c : text) {
        if (!isprint(static_cast<unsigned char>(c))) {
            c = '?';
        }
    }
    return text;
}

// The cast matters: a negative char other than EOF passed to isspace is undefined behaviour.
bool is_blank(char c) {
    return isspace(static_cast<unsigned char>(c)) != 0;
}

// One byte as the message shows it: itself, or its code when it is not printable.
std::string shown_byte(char c) {
    char buffer[8];
    if (isprint(static_cast<unsigned char>(c))) {
        snprintf(buffer, sizeof(buffer), "\"%c\"", c);
    } else {
        snprintf(buffer, sizeof(buffer), "0x%02x", static_cast<unsigned char>(c));
    }
    return buffer;
}

// Where the daemon's reading stopped short of four numbers, as the message says it.
std::string stop_place(const std::string &bytes, const CalibrationParse &parse) {
    // Positions in messages count from 1 while parse.at counts from 0, hence the + 1 in both cases
    // that print one.
    char place[64];
    switch (parse.stop) {
        case CALIBRATION_STOP_NOT_A_NUMBER:
            snprintf(place, sizeof(place), "%s (byte %zu)", shown_byte(bytes[parse.at]).c_str(),
                     parse.at + 1);
            return place;
        case CALIBRATION_STOP_BEYOND_INT32: {
            // Finds the end of the digit run so the whole number can be quoted. For "-3000000000
            // 5" with parse.at 0, end starts at 1 and stops at 11, giving "-3000000000" (byte 1,
            // beyond int32). A longer run is cut to kShownTextBytes.
            size_t end = parse.at + 1;  // past the sign or the first digit
            while (end < bytes.size() && isdigit(static_cast<unsigned char>(bytes[end]))) {
                ++end;
            }
            snprintf(place, sizeof(place), " (byte %zu, beyond int32)", parse.at + 1);
            return "\"" +
                   printable(bytes.substr(parse.at, std::min(end - parse.at, kShownTextBytes))) +
                   "\"" + place;
        }
        case CALIBRATION_STOP_END:
        case CALIBRATION_STOP_FOUR:
            break;
    }
    return "the end of the file";
}

// Byte offset of a ScaleRecord field inside record k of the blob.
int32_t record_field(int k, size_t field_offset) {
    // Field offsets come from the struct itself, so ScaleRecord must be laid out in memory as a
    // record is in the blob. Reordering its fields would silently change which bytes are read.
    return FUSION_STATE_OFFSET_RECORDS + FUSION_STATE_RECORD_BYTES * k +
           static_cast<int32_t>(field_offset);
}

}  // namespace

DataFileReport decode_calibration_file(const std::string &bytes) {
    Builder b;
    // Points into the report, so the parser writes its numbers straight into what is returned.
    int32_t *const v = b.report.values;
    // The daemon's own reading, on the bytes instead of the file.
    const CalibrationParse parse = parse_calibration_text(bytes.data(), bytes.size(), v);
    b.report.parse = parse;
    // Until four numbers have been read there is no trailing text, so the tail sits at the end of
    // the file. The success path below replaces it.
    b.report.tail = bytes.size();
    if (parse.converted != kCalibrationValues) {
        b.problem(
            "%s: the daemon reads %d of the four numbers (offset x, y, z, level), stopping at %s; "
            "it ignores the file, uses the defaults %d %d %d with level %d and writes them back",
            bytes.empty() ? "empty" : "unparsable", parse.converted,
            stop_place(bytes, parse).c_str(), CALIBRATION_DEFAULT_X, CALIBRATION_DEFAULT_Y,
            CALIBRATION_DEFAULT_Z, CALIBRATION_DEFAULT_LEVEL);
        return b.done();
    }
    b.line("offsets x y z: %d %d %d counts", v[0], v[1], v[2]);
    b.line("level: %d (offsets found later are saved only at this accuracy or above)", v[3]);
    for (int i = 0; i < 3; ++i) {
        // An offset out of range makes the report unsound but does not stop decoding, so several
        // axes and the trailing text can all be reported together.
        if (v[i] < INT16_MIN || v[i] > INT16_MAX) {
            // Works out the value left after cutting to 16 bits. 70000 leaves 4464, which is below
            // 0x8000 and stays as it is; 40000 is 0x9C40, so 65536 is subtracted and the compass
            // gets -25536.
            const int32_t low = v[i] & 0xFFFF;
            b.problem("offset %s %d lies beyond int16: the compass gets its low 16 bits, %d",
                      kAxisNames[i], v[i], low >= 0x8000 ? low - 0x10000 : low);
        }
    }
    // What follows the fourth number, blanks aside, is never read.
    size_t extra = parse.at;
    while (extra < bytes.size() && is_blank(bytes[extra])) {
        ++extra;
    }
    // With nothing but blanks after the numbers, extra reaches the size, and an ordinary final
    // newline raises no problem.
    b.report.tail = extra;
    if (extra < bytes.size()) {
        // Counts everything from the first non-blank byte on, later blanks included. If "x" and a
        // newline remain, that is 2 bytes, shown as "x?".
        const size_t rest = bytes.size() - extra;
        b.problem("%zu %s after the fourth number %s ignored (\"%s%s\")", rest,
                  rest == 1 ? "byte" : "bytes", rest == 1 ? "is" : "are",
                  printable(bytes.substr(extra, kShownTextBytes)).c_str(),
                  rest > kShownTextBytes ? "..." : "");
    }
    return b.done();
}

DataFileReport decode_fusion_state_file(const std::string &bytes) {
    Builder b;
    const size_t size = static_cast<size_t>(FUSION_STATE_BYTES);
    // An empty file is a normal state, not a fault: the report stays sound although nothing is
    // restored.
    if (bytes.empty()) {
        b.line("empty: nothing saved yet (the daemon saves its state every %d reports)",
               kFusionStateSavePeriod);
        b.report.restores_nothing = true;
        return b.done();
    }
    // Has to come before any word is read, because the word helpers do not check bounds.
    if (bytes.size() < size) {
        b.problem(
            "short: %zu of %zu bytes; the daemon reads zeros for the rest, so the end marker is "
            "missing and nothing is restored",
            bytes.size(), size);
        b.report.restores_nothing = true;
        return b.done();
    }
    // Extra bytes cost the verdict but not the decoding, since all offsets used below lie within
    // the first size bytes.
    if (bytes.size() > size) {
        b.problem("%zu bytes beyond the %zu of the state are ignored", bytes.size() - size, size);
    }
    const uint32_t start = word_u32(bytes, FUSION_STATE_OFFSET_START);
    const uint32_t end = word_u32(bytes, FUSION_STATE_OFFSET_END);
    // The outer test lets both markers be reported when both are wrong, followed by a single
    // closing line.
    if (start != FUSION_STATE_START_MARKER || end != FUSION_STATE_END_MARKER) {
        if (start != FUSION_STATE_START_MARKER) {
            b.problem("start marker is 0x%08x, not 0x%08x", start, FUSION_STATE_START_MARKER);
        }
        if (end != FUSION_STATE_END_MARKER) {
            b.problem("end marker is 0x%08x, not 0x%08x", end, FUSION_STATE_END_MARKER);
        }
        b.line("the daemon ignores the whole file and starts from the library's defaults");
        b.report.restores_nothing = true;
        return b.done();
    }
    // A float slot that is not finite, whatever its section's tag, makes the
    // daemon refuse the whole blob.
    bool finite_floats = true;
    // Records a bad slot and carries on, so one run names all of them; the decision to give up
    // waits until every float slot has been seen. Integer slots need no such test, as any bit
    // pattern is a valid int32.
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
            // Angles are four-byte floats in a row: for record y and angle z the offset is one
            // record plus the field's own offset plus 8.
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
        b.report.restores_nothing = true;
        return b.done();
    }
    b.line("markers: 0x%08x ... 0x%08x", start, end);

    // A section whose tag is wrong is skipped; the others are still restored.
    const auto section = [&](FusionStateSection which, const char *name, int32_t tag_offset,
                             int32_t tag) {
        // Tests one section's tag and tells the caller whether to print its contents. A mismatch
        // marks just that section as skipped, and the remaining ones are still examined.
        const int32_t found = word_i32(bytes, tag_offset);
        if (found != tag) {
            b.problem("%s: tag is %d, not %d: skipped, the daemon keeps its default", name, found,
                      tag);
            b.report.section_skipped[which] = true;
            return false;
        }
        return true;
    };
    if (section(FUSION_SECTION_BIAS, "gyroscope bias", FUSION_STATE_OFFSET_BIAS_TAG,
                FUSION_STATE_TAG_BIAS)) {
        double bias[3];
        for (int i = 0; i < 3; ++i) {
            bias[i] = word_f32(bytes, FUSION_STATE_OFFSET_BIAS + 4 * i);
        }
        // The note appears only if all three are exactly zero; a tiny bias that prints as 0.000
        // does not trigger it.
        b.line("gyroscope bias x y z: %.3f %.3f %.3f counts%s", bias[0], bias[1], bias[2],
               bias[0] == 0.0 && bias[1] == 0.0 && bias[2] == 0.0 ? " (none estimated yet)" : "");
    }
    if (section(FUSION_SECTION_THRESHOLDS, "rest thresholds", FUSION_STATE_OFFSET_THRESHOLD_TAG,
                FUSION_STATE_TAG_THRESHOLDS)) {
        b.line("rest thresholds x y z: %d %d %d (raised by half when restored)",
               word_i32(bytes, FUSION_STATE_OFFSET_THRESHOLDS),
               word_i32(bytes, FUSION_STATE_OFFSET_THRESHOLDS + 4),
               word_i32(bytes, FUSION_STATE_OFFSET_THRESHOLDS + 8));
    }
    if (section(FUSION_SECTION_SENSITIVITIES, "gyroscope sensitivities",
                FUSION_STATE_OFFSET_RECORD_TAG, FUSION_STATE_TAG_RECORDS)) {
        for (int k = 0; k < 3; ++k) {
            const double scale = word_f32(bytes, record_field(k, offsetof(ScaleRecord, scale)));
            // Record k shows only the angle about its own axis; the other two were merely tested
            // for being finite. A stored 1.5708 rad prints as 90.0 deg.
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
            // Catches zero and negative scales; NaN cannot get here because the finite check has
            // already returned. The values are printed first, so the problem line follows the
            // record it refers to.
            if (!(scale > 0.0)) {
                b.problem(
                    "sensitivity %s is %f: adopted without a range test, so the gyroscope would "
                    "turn the attitude wrongly",
                    kAxisNames[k], scale);
            }
        }
    }
    if (section(FUSION_SECTION_JITTER, "jitter reference", FUSION_STATE_OFFSET_JITTER_TAG,
                FUSION_STATE_TAG_JITTER)) {
        const double jitter = word_f32(bytes, FUSION_STATE_OFFSET_JITTER);
        b.line("jitter reference: %.6f rad per cycle", jitter);
    }
    return b.done();
}

namespace {

// kDirectory is unreadable too, and lasting: a save cannot rename a file over it.
enum ReadResult { kRead, kMissing, kUnreadable, kDirectory, kTooBig };

// The bytes of the file at path, opened as the daemon opens it; for anything
// else, in *why what kind of thing is there or what failed.
ReadResult read_as_the_daemon(const char *path, std::string *bytes, std::string *why) {
    // Starting at zero lets the EINVAL branch tell a file of the wrong kind, where a type was
    // filled in, from an EINVAL with no type known.
    unsigned type = 0;
    const int fd = open_data_file(path, &type);
    if (fd < 0) {
        // Saved at once, because building the strings below may change errno.
        const int error = errno;
        if (error == ENOENT) {
            return kMissing;
        }
        if (error == ELOOP) {
            *why = "a symbolic link, which the daemon does not follow (its open fails with ELOOP)";
        } else if (error == EINVAL && type != 0) {
            *why = type == S_IFDIR    ? "a directory"
                   : type == S_IFIFO  ? "a FIFO"
                   : type == S_IFSOCK ? "a socket"
                                      : "a device";
            *why += ", not a regular file";
            if (type == S_IFDIR) {
                return kDirectory;
            }
        } else {
            *why = std::string("its open fails: ") + strerror(error);
        }
        return kUnreadable;
    }
    char chunk[kReadChunkBytes];
    ReadResult result = kRead;
    for (;;) {
        const ssize_t n = read(fd, chunk, sizeof(chunk));
        // A read interrupted by a signal has failed without losing data, so it is simply repeated.
        if (n < 0 && errno == EINTR) {
            continue;
        }
        // Bytes from earlier chunks stay in *bytes, so callers may use them only when the result
        // is kRead.
        if (n < 0) {
            *why = std::string("a read fails: ") + strerror(errno);
            result = kUnreadable;
            break;
        }
        if (n == 0) {
            break;
        }
        // Tested before appending, so *bytes never grows past the limit, while a file of exactly
        // that size is still accepted. Counting what is actually read also covers a file that
        // grows meanwhile.
        if (bytes->size() + static_cast<size_t>(n) > DATA_FILE_DECODED_MAX_BYTES) {
            result = kTooBig;
            break;
        }
        bytes->append(chunk, static_cast<size_t>(n));
    }
    // Errors inside the loop break instead of returning, so the descriptor is closed on each of
    // those paths.
    close(fd);
    return result;
}

// A file that is not decoded, with what the daemon does in its place.
DataFileReport not_decoded(const char *format, ...) __attribute__((format(printf, 1, 2)));
// Formats here because problem() takes no va_list. Going through problem() also makes the report
// unsound, and restores_nothing stays false unless the caller sets it.
DataFileReport not_decoded(const char *format, ...) {
    Builder b;
    char buffer[512];
    va_list args;
    va_start(args, format);
    vsnprintf(buffer, sizeof(buffer), format, args);
    va_end(args);
    // The finished text is passed as a value, so a percent sign in it, say from an error string,
    // is not read as a format again.
    b.problem("%s", buffer);
    b.report.decoded = false;
    return b.done();
}

constexpr char kNoSaveOverADirectory[] = "a file cannot replace a directory";

// Used as a format by both readers, each passing the size limit for its single %zu.
constexpr char kTooBigFormat[] =
    "larger than the %zu bytes that are decoded, far more than the daemon writes: not decoded";

}  // namespace

DataFileReport read_calibration_file(const char *path) {
    std::string bytes;
    std::string why;
    switch (read_as_the_daemon(path, &bytes, &why)) {
        case kRead:
            return decode_calibration_file(bytes);
        case kMissing:
            return not_decoded(
                "missing: the daemon creates it empty, runs on the defaults %d %d %d with level "
                "%d and writes them into it",
                CALIBRATION_DEFAULT_X, CALIBRATION_DEFAULT_Y, CALIBRATION_DEFAULT_Z,
                CALIBRATION_DEFAULT_LEVEL);
        case kUnreadable:
            return not_decoded(
                "unreadable, %s: the daemon runs on the defaults %d %d %d with level %d and leaves "
                "the file as it is until it saves offsets it has found",
                why.c_str(), CALIBRATION_DEFAULT_X, CALIBRATION_DEFAULT_Y, CALIBRATION_DEFAULT_Z,
                CALIBRATION_DEFAULT_LEVEL);
        case kDirectory:
            return not_decoded(
                "unreadable, %s: the daemon runs on the defaults %d %d %d with level %d and leaves "
                "the file as it is for good: every save of offsets it finds fails, %s",
                why.c_str(), CALIBRATION_DEFAULT_X, CALIBRATION_DEFAULT_Y, CALIBRATION_DEFAULT_Z,
                CALIBRATION_DEFAULT_LEVEL, kNoSaveOverADirectory);
        case kTooBig:
            // Leaves the switch for the shared return below; the other results have all returned
            // by then.
            break;
    }
    return not_decoded(kTooBigFormat, DATA_FILE_DECODED_MAX_BYTES);
}

DataFileReport read_fusion_state_file(const char *path) {
    std::string bytes;
    std::string why;
    DataFileReport report;
    switch (read_as_the_daemon(path, &bytes, &why)) {
        case kRead:
            return decode_fusion_state_file(bytes);
        case kMissing:
            report = not_decoded(
                "missing: the daemon creates it empty and restores nothing (it starts from the "
                "library's defaults)");
            // Set by hand because not_decoded() returns a fresh report in which the flag is false;
            // the two cases below do the same.
            report.restores_nothing = true;
            return report;
        case kUnreadable:
            report = not_decoded(
                "unreadable, %s: the daemon restores nothing (it starts from the library's "
                "defaults)",
                why.c_str());
            report.restores_nothing = true;
            return report;
        case kDirectory:
            report = not_decoded(
                "unreadable, %s: the daemon restores nothing (it starts from the library's "
                "defaults), and every state save fails: %s",
                why.c_str(), kNoSaveOverADirectory);
            report.restores_nothing = true;
            return report;
        case kTooBig:
            break;
    }
    // An oversized file keeps restores_nothing false: its contents were not examined, so the
    // report claims only that it was not decoded.
    return not_decoded(kTooBigFormat, DATA_FILE_DECODED_MAX_BYTES);
}

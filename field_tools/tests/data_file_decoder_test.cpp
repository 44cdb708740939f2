// The decoder of the daemon's two files: what it shows, and every kind of file
// the daemon would ignore or alter.
#include "data_file_decoder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "daemon_test_support.h"
#include "fusion.h"

namespace {

// One file image with the verdict and wording expected of its decoder. The bytes are a
// std::string, so a binary blob with zero bytes inside keeps its full length; what names the case
// in a failure.
struct Case {
    const char *what;
    std::string bytes;
    // Also settles whether the text may hold a "problem:" line, see check().
    bool sound;
    // Fragments, matched in no particular order; further text in the report does not fail the
    // case.
    std::vector<const char *> says;  // each must appear in the text
};

// Runs one case through either decoder, passed as a pointer because both share one signature.
// Expectations are non-fatal, so one run shows every mismatch of a case, each with the report's
// text.
void check(const Case &c, DataFileReport (*decode)(const std::string &)) {
    SCOPED_TRACE(c.what);
    const DataFileReport report = decode(c.bytes);
    EXPECT_EQ(report.sound, c.sound) << report.text;
    // Ties the flag to the text in both directions: an unsound file must show a "problem:", and a
    // sound one must not contain that word anywhere.
    EXPECT_EQ(report.text.find("problem:") != std::string::npos, !c.sound) << report.text;
    for (const char *text : c.says) {
        EXPECT_NE(report.text.find(text), std::string::npos) << "want: " << text << "\n"
                                                             << report.text;
    }
}

TEST(CalibrationFileDecoder, ShowsWhatTheDaemonReadsAndWhatItIgnores) {
    // Expected wherever fewer than four numbers can be read: the daemon then takes none of those
    // it did read, so three good lines still end in the defaults.
    const char *defaults = "uses the defaults 100 230 1450 with level 3";
    // Byte positions in the text count from 1: in "1,2 3 4" the comma has index 1 and is reported
    // as byte 2. The low 16 bits are read as signed: 40000 - 65536 = -25536, 70000 - 65536 = 4464,
    // -40000 + 65536 = 25536. A newline in the quoted tail is shown as "?", so "5\n" counts as 2
    // bytes and appears as "5?".
    const Case cases[] = {
        {"four lines", "8\n13\n6\n51\n", true, {"offsets x y z: 8 13 6 counts", "level: 51"}},
        {"one line, signs", "-40 20 -30 4", true, {"offsets x y z: -40 20 -30 counts"}},
        {"empty", "", false, {"empty", "reads 0 of the four", "stopping at the end", defaults}},
        {"three numbers",
         "10\n20\n30\n",
         false,
         {"unparsable", "reads 3 of the four", "stopping at the end of the file", defaults}},
        {"not a number",
         "ten\n20\n30\n4\n",
         false,
         {"reads 0 of the four", "at \"t\" (byte 1)", defaults}},
        // The reading stops at the byte it cannot take, wherever the blanks are.
        {"comma after the first", "1,2 3 4", false, {"reads 1 of the four", "at \",\" (byte 2)"}},
        {"signs between numbers", "1-2-3-x", false, {"reads 3 of the four", "at \"x\" (byte 7)"}},
        {"sign alone", "1 2 3 -\n", false, {"reads 3 of the four", "at 0x0a (byte 8)"}},
        {"beyond int16",
         "40000\n70000\n-40000\n3\n",
         false,
         {"offset x 40000 lies beyond int16: the compass gets its low 16 bits, -25536",
          "offset y 70000 lies beyond int16: the compass gets its low 16 bits, 4464",
          "offset z -40000 lies beyond int16: the compass gets its low 16 bits, 25536"}},
        {"beyond int32",
         "1\n2\n-2147483649\n3\n",
         false,
         {"reads 2 of the four", "at \"-2147483649\" (byte 5, beyond int32)", defaults}},
        {"beyond int32 after a number",
         "1 2147483648x",
         false,
         {"reads 1 of the four", "at \"2147483648\" (byte 3, beyond int32)"}},
        {"int32 limits",
         "2147483647\n-2147483648\n0\n3\n",
         false,
         {"offset x 2147483647 lies beyond int16"}},
        // Whatever follows the fourth number, blanks aside, is never read.
        {"text after the numbers",
         "1\n2\n3\n4\n5\n",
         false,
         {"2 bytes after the fourth number are ignored (\"5?\")"}},
        {"letter right after the fourth",
         "1 2 3 4x",
         false,
         {"1 byte after the fourth number is ignored (\"x\")"}},
        {"letter after a blank",
         "1 2 3 4 x",
         false,
         {"1 byte after the fourth number is ignored (\"x\")"}},
        {"a fifth signed number right after",
         "1 2 3 4-5",
         false,
         {"2 bytes after the fourth number are ignored (\"-5\")"}},
        {"blanks after the fourth", "1 2 3 4 \t\r\n", true, {"offsets x y z: 1 2 3 counts"}},
    };
    for (const Case &c : cases) {
        check(c, decode_calibration_file);
    }
}

// The record behind the text: how many numbers, where and why the reading
// stopped, and where the ignored tail begins.
TEST(CalibrationFileDecoder, RecordsWhereTheReadingStops) {
    // Expected parse of one short text. Offsets here count from 0, one less than the byte numbers
    // in the report's text.
    struct Stop {
        const char *bytes;
        int converted;
        CalibrationStop stop;
        // Depends on the stop: just past the fourth number, the byte that is no digit (after a
        // sign already taken), the first character of a number too big for int32, its sign
        // included, or the length at the end of the file.
        size_t at;
        // First non-blank byte after the fourth number; the length when there is none or when
        // fewer than four numbers were read.
        size_t tail;
    };
    // In "1 2 3 4 \t x" the fourth number ends at 7 and three blanks follow, so the tail starts at
    // 10. In "1-2-3-x" the signs separate 1, -2 and -3; the last "-" is taken and the reading
    // stops at "x", index 6. The two last cases sit on either side of the int32 minimum:
    // -2147483648 converts, one less stops at its sign, index 6.
    const Stop cases[] = {
        {"1\n2\n3\n4\n", 4, CALIBRATION_STOP_FOUR, 7, 8},
        {"1 2 3 4x", 4, CALIBRATION_STOP_FOUR, 7, 7},
        {"1 2 3 4 \t x", 4, CALIBRATION_STOP_FOUR, 7, 10},
        {"1 2 3 4-5", 4, CALIBRATION_STOP_FOUR, 7, 7},
        {"1,2 3 4", 1, CALIBRATION_STOP_NOT_A_NUMBER, 1, 7},
        {"1-2-3-x", 3, CALIBRATION_STOP_NOT_A_NUMBER, 6, 7},
        {"  +", 0, CALIBRATION_STOP_END, 3, 3},
        {"1 2 99999999999 4", 2, CALIBRATION_STOP_BEYOND_INT32, 4, 17},
        {"1 2 3 -2147483648", 4, CALIBRATION_STOP_FOUR, 17, 17},
        {"1 2 3 -2147483649", 3, CALIBRATION_STOP_BEYOND_INT32, 6, 17},
    };
    for (const Stop &c : cases) {
        SCOPED_TRACE(c.bytes);
        const DataFileReport report = decode_calibration_file(c.bytes);
        EXPECT_EQ(report.parse.converted, c.converted);
        EXPECT_EQ(report.parse.stop, c.stop);
        EXPECT_EQ(report.parse.at, c.at);
        EXPECT_EQ(report.tail, c.tail);
    }
}

TEST(FusionStateFileDecoder, ShowsWhatTheDaemonRestoresAndWhatItIgnores) {
    // The sound starting point; each damaged case alters a copy of it, so one defect at a time is
    // tested unless a case nests two changes.
    const std::string blob = fresh_state_blob();
    // The records lie one after another in the order x, y, z, so y is one record in and z two.
    const int32_t scale_y = FUSION_STATE_OFFSET_RECORDS + FUSION_STATE_RECORD_BYTES +
                            static_cast<int32_t>(offsetof(ScaleRecord, scale));
    const int32_t path_ratio_z = FUSION_STATE_OFFSET_RECORDS + 2 * FUSION_STATE_RECORD_BYTES +
                                 static_cast<int32_t>(offsetof(ScaleRecord, reference_path_ratio));
    // A wrong marker, a short file or a non-finite number voids the whole file, while a wrong tag
    // skips only its own section. The finiteness test covers skipped sections too: tag 7 alone
    // would drop just the sensitivities, but the infinite ratio in record z voids everything. Bias
    // plus 4 is the y axis, one float after x. A zero sensitivity is unsound although the daemon
    // adopts it.
    const Case cases[] = {
        {"as exported after start",
         blob,
         true,
         {"markers: 0x12345678 ... 0x87654321",
          "gyroscope bias x y z: 0.000 0.000 0.000 counts (none estimated yet)",
          "rest thresholds x y z: 3200 3200 3200",
          "learned sensitivity y: 0.070000 deg/s per count (turn of 270.0 deg at 0 ms lasting "
          "1000 ms; path ratios 1.200 1.200)",
          "jitter reference: 0.002000 rad per cycle"}},
        {"empty", "", true, {"empty: nothing saved yet"}},
        {"short", blob.substr(0, 171), false, {"short: 171 of 172 bytes", "nothing is restored"}},
        {"longer", blob + "12345678", false, {"8 bytes beyond the 172", "rest thresholds x y z"}},
        {"start marker",
         with_word(blob, FUSION_STATE_OFFSET_START, 0x12345679u),
         false,
         {"start marker is 0x12345679, not 0x12345678", "ignores the whole file"}},
        {"end marker",
         with_word(blob, FUSION_STATE_OFFSET_END, 0),
         false,
         {"end marker is 0x00000000, not 0x87654321", "ignores the whole file"}},
        {"threshold tag",
         with_word(blob, FUSION_STATE_OFFSET_THRESHOLD_TAG, 0),
         false,
         {"rest thresholds: tag is 0, not 2: skipped", "gyroscope bias x y z",
          "jitter reference: 0.002000"}},
        {"bias not a number",
         with_word(blob, FUSION_STATE_OFFSET_BIAS + 4, float_bits(std::nanf(""))),
         false,
         {"gyroscope bias y is nan, not a finite number", "ignores the whole file"}},
        {"path ratio infinite in a skipped section",
         with_word(with_word(blob, FUSION_STATE_OFFSET_RECORD_TAG, 7), path_ratio_z,
                   float_bits(-INFINITY)),
         false,
         {"sensitivity record z: reference path ratio is -inf", "ignores the whole file"}},
        {"jitter infinite",
         with_word(blob, FUSION_STATE_OFFSET_JITTER, float_bits(INFINITY)),
         false,
         {"jitter reference is inf", "ignores the whole file"}},
        {"sensitivity zero",
         with_word(blob, scale_y, float_bits(0.0f)),
         false,
         {"sensitivity y is 0.000000: adopted without a range test"}},
    };
    for (const Case &c : cases) {
        check(c, decode_fusion_state_file);
    }
}

// The record behind the text, which the fuzz target holds against the import.
TEST(FusionStateFileDecoder, RecordsWhatIsRestored) {
    const std::string blob = fresh_state_blob();
    // The two outcomes are kept apart: a file ignored as a whole sets nothing and leaves every
    // section flag false.
    struct Restored {
        const char *what;
        std::string bytes;
        // True for an empty file as well, which the test above nevertheless expects to be sound.
        bool nothing;
        int skipped;  // a FusionStateSection, or -1 for none
    };
    const Restored cases[] = {
        {"as exported", blob, false, -1},
        {"empty", "", true, -1},
        {"short", blob.substr(0, 100), true, -1},
        {"end marker", with_word(blob, FUSION_STATE_OFFSET_END, 0), true, -1},
        {"jitter not finite", with_word(blob, FUSION_STATE_OFFSET_JITTER, float_bits(INFINITY)),
         true, -1},
        {"bias tag", with_word(blob, FUSION_STATE_OFFSET_BIAS_TAG, 9), false, FUSION_SECTION_BIAS},
        {"jitter tag", with_word(blob, FUSION_STATE_OFFSET_JITTER_TAG, 9), false,
         FUSION_SECTION_JITTER},
    };
    for (const Restored &c : cases) {
        SCOPED_TRACE(c.what);
        const DataFileReport report = decode_fusion_state_file(c.bytes);
        EXPECT_EQ(report.restores_nothing, c.nothing);
        // Checks every section, so a wrong tag must flag its own section and no other. With -1 no
        // index matches and all flags must be false.
        for (int section = 0; section < FUSION_SECTION_COUNT; ++section) {
            EXPECT_EQ(report.section_skipped[section], section == c.skipped) << section;
        }
    }
}

}  // namespace

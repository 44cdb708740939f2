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

// One file content and the verdict expected for it. The flag sound also settles whether the text
// may contain "problem:", so a row need not list that word in says.
struct Case {
    const char *what;
    std::string bytes;
    bool sound;
    std::vector<const char *> says;  // each must appear in the text
};

// Shared by both decoders, which have the same signature and are passed in as a function pointer.
// The checks are all EXPECT, so one run shows every mismatch of a case along with the full report
// text.
void check(const Case &c, DataFileReport (*decode)(const std::string &)) {
    SCOPED_TRACE(c.what);
    const DataFileReport report = decode(c.bytes);
    EXPECT_EQ(report.sound, c.sound) << report.text;
    // Ties the flag to the wording in both directions: an unsound file must name a problem, and a
    // sound one must not.
    EXPECT_EQ(report.text.find("problem:") != std::string::npos, !c.sound) << report.text;
    for (const char *text : c.says) {
        EXPECT_NE(report.text.find(text), std::string::npos) << "want: " << text << "\n"
                                                             << report.text;
    }
}

TEST(CalibrationFileDecoder, ShowsWhatTheDaemonReadsAndWhatItIgnores) {
    // Expected wherever fewer than four numbers can be read. Numbers read before the failure do
    // not count: three good lines still lead to the defaults.
    const char *defaults = "uses the defaults 100 230 1450 with level 3";
    // The low 16 bits are worked out by adding or subtracting 65536: 40000 - 65536 = -25536, 70000
    // - 65536 = 4464 and -40000 + 65536 = 25536. Leaving int16 is reported per offset, while
    // -2147483649, one below the int32 minimum, ends the reading after two numbers. In the last
    // row the 2 ignored bytes are "5" and its newline, which the report shows as "?".
    const Case cases[] = {
        {"four lines", "8\n13\n6\n51\n", true, {"offsets x y z: 8 13 6 counts", "level: 51"}},
        {"one line, signs", "-40 20 -30 4", true, {"offsets x y z: -40 20 -30 counts"}},
        {"empty", "", false, {"empty", "reads 0 of the four", "stopping at the end", defaults}},
        {"three numbers",
         "10\n20\n30\n",
         false,
         {"unreadable", "reads 3 of the four", "stopping at the end of the file", defaults}},
        {"not a number",
         "ten\n20\n30\n4\n",
         false,
         {"reads 0 of the four", "at \"ten\"", defaults}},
        {"beyond int16",
         "40000\n70000\n-40000\n3\n",
         false,
         {"offset x 40000 lies beyond int16: the compass gets its low 16 bits, -25536",
          "offset y 70000 lies beyond int16: the compass gets its low 16 bits, 4464",
          "offset z -40000 lies beyond int16: the compass gets its low 16 bits, 25536"}},
        {"beyond int32",
         "1\n2\n-2147483649\n3\n",
         false,
         {"reads 2 of the four", "at \"-2147483649\" (beyond int32)", defaults}},
        {"int32 limits",
         "2147483647\n-2147483648\n0\n3\n",
         false,
         {"offset x 2147483647 lies beyond int16"}},
        {"text after the numbers",
         "1\n2\n3\n4\n5\n",
         false,
         {"2 bytes after the fourth number are ignored (\"5?\")"}},
    };
    for (const Case &c : cases) {
        check(c, decode_calibration_file);
    }
}

TEST(FusionStateFileDecoder, ShowsWhatTheDaemonRestoresAndWhatItIgnores) {
    // The base of nearly every row below: each damages a copy of it in one respect, so the
    // reported problem can come only from that change.
    const std::string blob = fresh_state_blob();
    // The y record is the second one, hence one record length past the start of the records; z
    // below is two.
    const int32_t scale_y = FUSION_STATE_OFFSET_RECORDS + FUSION_STATE_RECORD_BYTES +
                            static_cast<int32_t>(offsetof(ScaleRecord, scale));
    const int32_t path_ratio_z = FUSION_STATE_OFFSET_RECORDS + 2 * FUSION_STATE_RECORD_BYTES +
                                 static_cast<int32_t>(offsetof(ScaleRecord, reference_path_ratio));
    // Damage has three outcomes here. A wrong marker or a number that is not finite voids the
    // whole file, even when that number sits in a section skipped for its tag, which is why one
    // row sets both the tag 7 and an infinite ratio. A wrong threshold tag skips only its own
    // section, so the bias and jitter must still be shown. A sensitivity of zero is finite, so it
    // is reported as adopted. Unlike an empty calibration file, an empty state file is sound. BIAS
    // + 4 is the y value, each float taking four bytes.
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
    // A failed row does not stop the loop, and the trace set in check names the row it belongs to.
    for (const Case &c : cases) {
        check(c, decode_fusion_state_file);
    }
}

}  // namespace

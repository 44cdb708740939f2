// In-process tests of the report conversions and the sample's integer narrowing.
#include <gtest/gtest.h>

#include <cstdint>

#include "input_device.h"
#include "sensor_report.h"

namespace {

// Field words are (mag - offset) / 10 * 1000 in single precision with the fraction cut off, so 263
// - 100 = 163 gives 16299 and not 16300. Angle words are whole degrees times 1000. The last case
// needs the subtraction done in more than 16 bits: 32767 + 32768 = 65535 gives 6553500.
TEST(ReportWords, FieldAndAngles) {
    struct Case {
        const char *what;
        int16_t mag[3];
        int16_t offsets[3];
        int16_t angles[3];
        int32_t words[6];
    };
    const Case cases[] = {
        // 163 / 10 rounds below 16.3 in single precision.
        {"difference 163 and 100",
         {263, 330, 1450},
         {100, 230, 1450},
         {90, 0, 0},
         {16299, 10000, 0, 90000, 0, 0}},
        {"azimuth 360, pitch -19",
         {0, 0, 0},
         {0, 0, 0},
         {360, -19, 19},
         {0, 0, 0, 360000, -19000, 19000}},
        {"difference beyond int16",
         {32767, -32768, 0},
         {-32768, 32767, 0},
         {-180, 180, -90},
         {6553500, -6553500, 0, -180000, 180000, -90000}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        SensorReport report = {};
        fill_compass_words(&report, c.mag[0], c.mag[1], c.mag[2], c.offsets[0], c.offsets[1],
                           c.offsets[2], c.angles[0], c.angles[1], c.angles[2]);
        const int32_t got[6] = {report.magnetic_x, report.magnetic_y, report.magnetic_z,
                                report.azimuth,    report.pitch,      report.roll};
        for (int i = 0; i < 6; ++i) {
            EXPECT_EQ(got[i], c.words[i]) << "word " << i;
        }
        EXPECT_EQ(report.reserved, 0);
    }
}

// The boundaries are tested from both sides: 0 and below is class 0, 1 to 4 is class 1, 5 to 9 is
// class 2, and 10 and above is class 3. A disturbance caps the class at 1 but does not raise a 0,
// so 10 becomes 1 while -3 stays 0.
TEST(AccuracyClass, FromLastAccuracyAndDisturbance) {
    struct Case {
        int32_t last_accuracy;
        int disturbed;
        int32_t word;
    };
    const Case cases[] = {
        {-3, 0, 0}, {0, 0, 0},  {1, 0, 1},  {4, 0, 1},         {5, 0, 2},
        {9, 0, 2},  {10, 0, 3}, {31, 0, 3}, {INT32_MAX, 0, 3}, {INT32_MIN, 0, 0},
        {10, 1, 1}, {5, 1, 1},  {1, 1, 1},  {0, 1, 0},         {-3, 1, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.last_accuracy << " disturbed " << c.disturbed);
        EXPECT_EQ(accuracy_class(c.last_accuracy, c.disturbed), c.word);
    }
}

// Narrowing wraps and does not saturate: 40000 becomes 40000 - 65536 = -25536, and INT32_MAX,
// whose low half is 0xFFFF, becomes -1.
TEST(SampleNarrowing, AxisValuesKeepTheirLow16Bits) {
    const int32_t in[] = {40000, -1, 32767, 32768, -32769, 65536, INT32_MIN, INT32_MAX};
    const int16_t out[] = {-25536, -1, 32767, -32768, 32767, 0, 0, -1};
    for (size_t i = 0; i < sizeof(in) / sizeof(in[0]); ++i) {
        SCOPED_TRACE(in[i]);
        EXPECT_EQ(axis_value_low16(in[i]), out[i]);
    }
}

TEST(SampleNarrowing, MillisecondStampWrapsAt32Bits) {
    const int64_t ms = 1000000;  // ns per ms
    EXPECT_EQ(sample_time_ms(0), 0);
    // Partial milliseconds are dropped, not rounded: 1.999999 ms is stamp 1.
    EXPECT_EQ(sample_time_ms(1999999), 1);
    EXPECT_EQ(sample_time_ms(INT64_C(2147483647) * ms), INT32_MAX);
    EXPECT_EQ(sample_time_ms(INT64_C(2147483648) * ms), INT32_MIN);
    EXPECT_EQ(sample_time_ms(INT64_C(2147483658) * ms), INT32_MIN + 10);
    // 4294967296 ms is 2^32, a full turn of the 32-bit stamp, so only the extra 5 ms remain.
    EXPECT_EQ(sample_time_ms(INT64_C(4294967296) * ms + 5 * ms), 5);
}

}  // namespace

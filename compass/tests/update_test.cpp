// The per-cycle entry: input filter, repeat test, disturbance test and the
// order in which calibration and orientation run.
#include "compass_fixture.h"

namespace {

TEST_F(CompassTest, FilterPassesLargeChangesWithQuarterWeight) {
    const CompassSample in = make_sample(0, 0, 1000, 0, 200, -300, 55);
    // From a state of 0 each step adds a quarter of the remaining gap: 250, then 250 + 750 / 4 =
    // 437.5, then 437.5 + 562.5 / 4 = 578.125. The state has to keep its fraction: continuing from
    // 437 would end at 577.
    const int16_t expected_az[] = {250, 437, 578};
    for (int16_t az : expected_az) {
        const CompassSample out = compass_filter_input(in);
        EXPECT_EQ(out.accel_z, az);
        EXPECT_EQ(out.time_ms, 55);
    }
}

// The weight shrinks with the square of the remaining change, so the filter
// creeps toward a constant input ever more slowly.
TEST_F(CompassTest, FilterSlowsDownNearTheInput) {
    const CompassSample in = make_sample(0, 0, 1000, 0, 200, -300);
    CompassSample out = in;
    for (int i = 0; i < 2000; ++i) {
        out = compass_filter_input(in);
    }
    // Still more than 5 counts short after 2000 steps: with a weight that falls with the square of
    // the gap, the step itself falls with its cube.
    EXPECT_EQ(out.accel_z, 994);
    EXPECT_LT(out.mag_z, -295);
    EXPECT_GT(out.mag_z, -300);
}

TEST_F(CompassTest, FilterWithoutGravityCountsUsesFullWeight) {
    // With zero gravity counts a real change divided by them is infinite, and the weight stops at
    // its limit of a quarter: 1000 / 4 = 250.
    compass_init(0, 1000);
    const CompassSample out = compass_filter_input(make_sample(0, 0, 1000, 0, 0, 0));
    EXPECT_EQ(out.accel_z, 250);
    // No change at all: 0/0 in the change measure must not reach the state.
    const CompassSample same = compass_filter_input(make_sample(0, 0, 250, 0, 0, 0));
    EXPECT_EQ(same.accel_z, 250);
    // NaN compares unequal to 250, so this catches it in the state itself, where it would spoil
    // the later steps that build on it.
    EXPECT_EQ(compass_state.filter_state[2], 250.0f);
}

TEST_F(CompassTest, FilterRunsForRepeatedMagnetometerReadingOnly) {
    // Zero offsets still count as present. Without them the first update would return before
    // computing angles, and the comparisons below would hold trivially.
    compass_set_offsets(0, 0, 0);
    const CompassSample first = make_sample(0, 0, 1000, 0, 200, -300);
    compass_update(&first);
    const CompassState before = compass_state;
    // Acceleration and time differ but the field does not, and the repeat test looks at the field
    // alone.
    const CompassSample repeat = make_sample(500, -400, 300, 0, 200, -300, 99);
    compass_update(&repeat);
    EXPECT_NE(compass_state.filter_state[0], before.filter_state[0]);
    EXPECT_EQ(compass_state.yaw, before.yaw);
    EXPECT_EQ(compass_state.prev_yaw, before.prev_yaw);
    EXPECT_EQ(compass_state.pitch, before.pitch);
    EXPECT_EQ(compass_state.roll, before.roll);
    EXPECT_EQ(compass_state.disturbed, before.disturbed);
    EXPECT_EQ(compass_state.sample_count, before.sample_count);
    EXPECT_EQ(compass_state.prev_sample.accel_x, before.prev_sample.accel_x);
    EXPECT_EQ(compass_state.prev_sample.time_ms, before.prev_sample.time_ms);
}

// The previous sample starts zeroed, so an all-zero field equals it and the update returns before
// the calibration collects anything.
TEST_F(CompassTest, FirstZeroFieldReadingCountsAsRepeat) {
    const CompassSample zero = make_sample(0, 0, 1000, 0, 0, 0);
    compass_update(&zero);
    EXPECT_EQ(compass_state.sample_count, 0);
    const CompassSample next = make_sample(0, 0, 1000, 1, 0, 0);
    compass_update(&next);
    EXPECT_EQ(compass_state.sample_count, 1);
}

TEST_F(CompassTest, NoOrientationUntilOffsetsExist) {
    const CompassSample tilted = make_sample(0, 342, 940, 300, 200, -300);
    compass_update(&tilted);
    EXPECT_EQ(compass_state.sample_count, 1);  // the calibration still collects
    EXPECT_EQ(compass_state.pitch, 0.0f);
    EXPECT_EQ(compass_state.yaw, 0.0f);
    compass_set_offsets(0, 0, 0);
    // One count more on x, because a repeated field would return before the angles are computed.
    const CompassSample moved = make_sample(0, 342, 940, 301, 200, -300);
    compass_update(&moved);
    EXPECT_NE(compass_state.pitch, 0.0f);
    EXPECT_NE(compass_state.yaw, 0.0f);
}

TEST_F(CompassTest, CalibrationSkippedWithOffsetsWhenNotContinuous) {
    compass_set_offsets(0, 0, 0);
    compass_disable_continuous_calibration();
    const CompassSample s = make_sample(0, 0, 1000, 300, 0, 0);
    compass_update(&s);
    EXPECT_EQ(compass_state.sample_count, 0);
    compass_enable_continuous_calibration();
    const CompassSample t = make_sample(0, 0, 1000, 301, 0, 0);
    compass_update(&t);
    EXPECT_EQ(compass_state.sample_count, 1);
}

// The limit is 4.8 field units (1200 counts) on the raw, offset-corrected field.
TEST_F(CompassTest, DisturbanceAboveFieldLimit) {
    struct Case {
        int16_t mx, my, mz;
        uint8_t disturbed;
    };
    // The limit is 48 * 250 / 10 = 1200, compared as squares and strictly: 693, 693, 692 sums to
    // 1439362, below 1440000, while three times 693 sums to 1440747.
    const Case cases[] = {
        {1200, 0, 0, 0},
        {1201, 0, 0, 1},
        {0, -1200, 0, 0},
        {0, 0, 1201, 1},
        {693, 693, 692, 0},
        {693, 693, 693, 1},
        {-32768, -32768, -32768, 1},
    };
    compass_set_offsets(-100, 50, 7);
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.mx << " " << c.my << " " << c.mz);
        // For the extreme case the x value -32868 wraps to 32668, and subtracting the offset gives
        // 32768 instead of -32768. The square is the same, and the sum 3 * 2^30 needs more than 31
        // bits.
        const CompassSample s =
            make_sample(0, 0, 1000, static_cast<int16_t>(c.mx - 100),
                        static_cast<int16_t>(c.my + 50), static_cast<int16_t>(c.mz + 7));
        // The test must use the raw field: a filtered 1201 would reach only about a quarter of
        // that in the first cycle. Successive cases differ in the field, since a repeat would
        // leave the flag as it was.
        compass_update(&s);
        EXPECT_EQ(compass_is_disturbed(), c.disturbed);
    }
}

}  // namespace

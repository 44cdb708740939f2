// Initialisation, accessors and setters.
#include <math.h>

#include "compass_fixture.h"

namespace {

// Fails when a changed field or padding alters the size of a sample, and with it the size of
// sample_store, which holds samples by value.
TEST(CompassSampleLayout, IsSixteenBytes) {
    EXPECT_EQ(sizeof(CompassSample), 16u);
}

TEST_F(CompassTest, InitDerivesFieldUnitFromRange) {
    struct Case {
        int16_t field_range;
        int16_t field_unit;
    };
    // The unit is a quarter of the range, cut toward zero: 1003 / 4 gives 250 and -5 / 4 gives -1,
    // where an arithmetic shift would give -2. Ranges from -3 to 3 give a unit of 0.
    const Case cases[] = {{1000, 250}, {1003, 250}, {-5, -1}, {3, 0}, {-32768, -8192}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.field_range);
        compass_init(1000, c.field_range);
        EXPECT_EQ(compass_state.gravity_counts, 1000);
        EXPECT_EQ(compass_state.field_unit, c.field_unit);
    }
}

// Offsets set by hand count as present at once but carry an accuracy of 0, so compass_has_offsets
// alone says nothing about their quality.
TEST_F(CompassTest, SetOffsetsReadsBackWithoutAccuracy) {
    EXPECT_EQ(compass_has_offsets(), 0);
    compass_set_offsets(100, 230, 1450);
    EXPECT_EQ(compass_has_offsets(), 1);
    EXPECT_EQ(compass_get_accuracy(), 0.0f);
    int16_t x = 0, y = 0, z = 0;
    compass_get_offsets(&x, &y, &z);
    EXPECT_EQ(x, 100);
    EXPECT_EQ(y, 230);
    EXPECT_EQ(z, 1450);
}

// The fields to be cleared first get other values, so a missed clear shows up in the checks. The
// continuous switch is turned off beforehand because init turns it on.
TEST_F(CompassTest, InitClearsResultsButKeepsSearchPositionFilterAndParameters) {
    CompassState &s = compass_state;
    compass_set_offsets(1, 2, 3);
    compass_disable_continuous_calibration();
    // Both values lie inside the accepted ranges; an ignored one would leave the old parameter in
    // place and fail the last two checks.
    compass_set_parameter(COMPASS_PARAM_SEARCH_CYCLES, 200.0f);
    compass_set_parameter(COMPASS_PARAM_FILTER_SCALE, 500.0f);
    s.accuracy = 7.0f;
    s.yaw = s.prev_yaw = s.pitch = s.roll = 12.0f;
    s.disturbed = 1;
    s.sample_count = 22;
    s.candidate_center_x = s.candidate_center_y = s.candidate_center_z = 9;
    s.solution_count = s.best_solution_count = 40;
    s.center_sum_x = s.center_sum_y = s.center_sum_z = 400;
    s.center_spread = 30;
    s.prev_center_x = 11;
    s.first_solution = 0;
    s.search_step = 77;
    s.search_a = 4;
    s.search_b = 5;
    s.search_c = 6;
    s.search_d = 7;
    s.filter_state[2] = 999.0f;
    s.prev_sample = make_sample(1, 2, 3, 4, 5, 6, 7);
    s.sample_store[0] = make_sample(0, 0, 0, 8, 8, 8);

    compass_init(1000, 1000);

    EXPECT_EQ(compass_has_offsets(), 0);
    EXPECT_EQ(s.offset_x, 0);
    EXPECT_EQ(s.offset_y, 0);
    EXPECT_EQ(s.offset_z, 0);
    EXPECT_EQ(s.continuous_calibration, 1);
    EXPECT_EQ(s.accuracy, 0.0f);
    EXPECT_EQ(s.yaw, 0.0f);
    EXPECT_EQ(s.prev_yaw, 0.0f);
    EXPECT_EQ(s.pitch, 0.0f);
    EXPECT_EQ(s.roll, 0.0f);
    EXPECT_EQ(s.disturbed, 0);
    EXPECT_EQ(s.sample_count, 0);
    EXPECT_EQ(s.candidate_center_x, 0);
    EXPECT_EQ(s.candidate_center_z, 0);
    EXPECT_EQ(s.solution_count, 0);
    EXPECT_EQ(s.best_solution_count, 0);
    EXPECT_EQ(s.center_sum_x, 0);
    EXPECT_EQ(s.center_sum_z, 0);
    EXPECT_EQ(s.center_spread, 0);
    // Kept: an interrupted search resumes from here.
    EXPECT_EQ(s.prev_center_x, 11);
    EXPECT_EQ(s.first_solution, 0);
    EXPECT_EQ(s.search_step, 77);
    EXPECT_EQ(s.search_a, 4);
    EXPECT_EQ(s.search_d, 7);
    EXPECT_EQ(s.filter_state[2], 999.0f);
    // The last raw reading survives as well, so after a second init compass_update still returns
    // early for a sample whose field is 4, 5, 6.
    EXPECT_EQ(s.prev_sample.mag_z, 6);
    EXPECT_EQ(s.sample_store[0].mag_x, 8);
    EXPECT_EQ(s.search_cycles, 200);
    EXPECT_EQ(s.filter_scale, 500.0f);
}

TEST_F(CompassTest, ResetKeepsGravityAndFieldUnit) {
    compass_reset();
    EXPECT_EQ(compass_state.gravity_counts, 1000);
    EXPECT_EQ(compass_state.field_unit, 250);
    // The range 2000 gives a unit of 500. Reset has to carry the unit over unchanged: passing it
    // to init as if it were a range would divide it again and give 125.
    compass_init(900, 2000);
    compass_set_offsets(100, 230, 1450);
    compass_reset();
    EXPECT_EQ(compass_state.gravity_counts, 900);
    EXPECT_EQ(compass_state.field_unit, 500);
    EXPECT_EQ(compass_has_offsets(), 0);
    // Nonzero start values, so that the zeros below must come from the call.
    int16_t x = 1, y = 1, z = 1;
    compass_get_offsets(&x, &y, &z);
    EXPECT_EQ(x, 0);
    EXPECT_EQ(y, 0);
    EXPECT_EQ(z, 0);
}

TEST_F(CompassTest, AzimuthIsTruncatedComplementOfYaw) {
    struct Case {
        float yaw;
        int16_t azimuth;
    };
    // The accessor cuts 360 - yaw to an integer and does not wrap it: yaw 0 gives 360, not 0,
    // while yaw 359.5 leaves 0.5 and gives 0. Callers have to accept both ends, 0 and 360.
    const Case cases[] = {{0.0f, 360}, {359.5f, 0}, {90.0f, 270}, {0.085f, 359}, {-0.00003f, 360}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.yaw);
        compass_state.yaw = c.yaw;
        EXPECT_EQ(compass_get_azimuth(), c.azimuth);
    }
}

TEST_F(CompassTest, PitchAndRollAccessorsTruncateTowardZero) {
    struct Case {
        float pitch, roll;
        int16_t pitch_out, roll_out;
    };
    // Roll changes sign on the way out and pitch does not: -19.99 reads as pitch -19 but as roll
    // 19. The cut is toward zero, so -149.9995 gives -149 where rounding would give -150.
    const Case cases[] = {
        {-19.99f, -19.99f, -19, 19},
        {179.9996f, 0.0f, 179, 0},
        {-149.9995f, 89.9f, -149, -89},
        {0.0f, 0.5f, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.pitch);
        compass_state.pitch = c.pitch;
        compass_state.roll = c.roll;
        EXPECT_EQ(compass_get_pitch(), c.pitch_out);
        EXPECT_EQ(compass_get_roll(), c.roll_out);
    }
}

TEST_F(CompassTest, CalibrationProgressIsPercentOf36Solutions) {
    struct Case {
        uint16_t best;
        uint16_t progress;
    };
    // Integer percent, not limited to 100: 37 * 100 / 36 is 102.8 and gives 102. For 7315 the
    // product is 731500, so it must be formed in more than 16 bits, although the result fits.
    const Case cases[] = {{36, 100}, {37, 102}, {0, 0}, {18, 50}, {7315, 20319}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.best);
        compass_state.best_solution_count = c.best;
        EXPECT_EQ(compass_get_calibration_progress(), c.progress);
    }
}

// The flag only matters once offsets exist; without them compass_update runs the calibration step
// whatever the switch says.
TEST_F(CompassTest, ContinuousCalibrationSwitch) {
    compass_disable_continuous_calibration();
    EXPECT_EQ(compass_state.continuous_calibration, 0);
    compass_enable_continuous_calibration();
    EXPECT_EQ(compass_state.continuous_calibration, 1);
    EXPECT_EQ(compass_get_constant(), 1.13f);
}

// Id 1 sets the search cycles, cut to an integer, and id 2 the filter scale, which must lie
// strictly between 10 and 1000. Other ids change nothing. The range has to be tested on the float
// before conversion, since converting 1e20 or NaN to an integer is undefined; NaN must also fail
// the test, which it does when the test asks for a value inside the range.
TEST_F(CompassTest, SetParameter) {
    struct Case {
        int32_t id;
        float value;
        int32_t search_cycles;
        float filter_scale;
    };
    // Each case starts from search_cycles 99 and filter_scale 300.
    const Case cases[] = {
        {2, 10.0f, 99, 300.0f},
        {2, 1000.0f, 99, 300.0f},
        {2, 999.5f, 99, 999.5f},
        {2, 10.5f, 99, 10.5f},
        {2, NAN, 99, 300.0f},
        {1, 150.9f, 150, 300.0f},
        {1, 1.0f, 1, 300.0f},
        {1, 3657.9f, 3657, 300.0f},
        // Outside 1..3657 the search quotient would be 0 or 1: ignored.
        {1, 0.9f, 99, 300.0f},
        {1, 0.0f, 99, 300.0f},
        {1, -4.0f, 99, 300.0f},
        {1, 3658.0f, 99, 300.0f},
        {1, 1e20f, 99, 300.0f},
        {1, NAN, 99, 300.0f},
        {3, 5.0f, 99, 300.0f},
        {0, 50.0f, 99, 300.0f},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "id " << c.id << " value " << c.value);
        compass_state.search_cycles = 99;
        compass_state.filter_scale = 300.0f;
        compass_set_parameter(c.id, c.value);
        // Both fields are compared in each case, so a value written to the wrong parameter is
        // caught too.
        EXPECT_EQ(compass_state.search_cycles, c.search_cycles);
        EXPECT_EQ(compass_state.filter_scale, c.filter_scale);
    }
}

}  // namespace

// Gyroscope scale learning: capture state machine and evaluation.
#include <vector>

#include "fusion_test_support.h"

namespace {

// Learning is armed with a bias estimate present and a fixed reference.
class ScaleCaptureTest : public FusionTest {
  protected:
    // A non-zero bias is what lets learning run. The attitude (0.2 rad) and the reference (0.25
    // rad) differ, so a check can tell which of them was copied. ReferenceSetCompletes calls this
    // again to start each case afresh.
    void SetUp() override {
        FusionTest::SetUp();
        g_fusion.gyro_bias[0] = 1.0f;
        g_fusion.gyro_dt = 0.01f;
        g_fusion.attitude = axis_angle(0, 0, 1, 0.2);
        g_fusion.reference_attitude = axis_angle(0, 0, 1, 0.25);
    }
    void set_rate(float x, float y, float z) {
        g_fusion.gyro_rate[0] = x;
        g_fusion.gyro_rate[1] = y;
        g_fusion.gyro_rate[2] = z;
    }
    // Writes the rates straight into the state, in rad/s, because that is where the learning stage
    // reads them; the last three readings of the input stay zero. The magnetometer reading (300,
    // 400, 0) has the squared length 250000 that the capture tests expect.
    void step(float x, float y, float z, int32_t time_ms = 1000) {
        set_rate(x, y, z);
        gyro_scale_learn(make_input(0, 0, 1000, 300, 400, 0, 0, 0, 0, time_ms));
    }
};

// The rate is far above rest, so the missing bias alone holds learning back: the hypotheses keep
// their initial identity and no start time is recorded.
TEST_F(ScaleCaptureTest, NothingWithoutBias) {
    g_fusion.gyro_bias[0] = 0.0f;
    step(2.0f, 0.0f, 0.0f);
    EXPECT_EQ(g_fusion.learn_state, kLearnArmed);
    EXPECT_QUAT_BITS(g_fusion.learn_hyp[0], (Quat{1, 0, 0, 0}));
    EXPECT_EQ(g_fusion.learn_record.start_time, 0);
}

// The mean is taken over absolute rates: (0.01 + 0.01 + 0.02) / 3. While the device is still, each
// hypothesis follows the attitude, so a later motion starts from the current one.
TEST_F(ScaleCaptureTest, StillArmedCopiesAttitude) {
    step(0.01f, -0.01f, 0.02f);  // mean 0.0133 rad/s
    EXPECT_EQ(g_fusion.learn_state, kLearnArmed);
    for (int i = 0; i < kHypothesisCount; ++i) {
        EXPECT_QUAT_BITS(g_fusion.learn_hyp[i], g_fusion.attitude);
    }
}

TEST_F(ScaleCaptureTest, FirstMovingCycleStartsAndIntegrates) {
    // A still cycle first puts the attitude into the hypotheses; without it they would start
    // turning from the identity and the angles measured from start below would be wrong.
    step(0.0f, 0.0f, 0.0f);
    step(3.0f, 0.0f, 0.0f, 4321);
    EXPECT_EQ(g_fusion.learn_state, kLearnCollecting);
    EXPECT_EQ(g_fusion.learn_record.start_time, 4321);
    EXPECT_EQ(g_fusion.learn_record.mag_sq_start, 250000);
    // The cycle that starts the capture is integrated as well: 3 rad/s over 0.01 s is already in
    // the record.
    EXPECT_EQ(g_fusion.learn_record.angle[0], 3.0f * 0.01f);
    EXPECT_EQ(g_fusion.learn_record.angle[1], 0.0f);
    EXPECT_EQ(g_fusion.learn_ref_count, 0);
    // The x hypotheses turn by 0.0645/0.07 and 0.0755/0.07 of the nominal
    // step; the others turn with the nominal one.
    const Quat start = g_fusion.attitude;
    const Quat *h = g_fusion.learn_hyp;
    const float nominal = quat_angle_between(start, h[kHypNominal]);
    EXPECT_NEAR(nominal, 0.03f, 1e-4f);
    EXPECT_NEAR(quat_angle_between(start, h[kHypLowX]), 0.03f * 0.0645f / 0.07f, 1e-4f);
    EXPECT_NEAR(quat_angle_between(start, h[kHypHighX]), 0.03f * 0.0755f / 0.07f, 1e-4f);
    // The y and z rates are zero, so another scale on those axes changes nothing and the results
    // agree bit for bit.
    for (int i : {kHypHighY, kHypHighZ, kHypLowY, kHypLowZ}) {
        SCOPED_TRACE(i);
        EXPECT_QUAT_BITS(h[i], h[kHypNominal]);
    }
}

TEST_F(ScaleCaptureTest, RateEqualToRestRateStartsAndCollects) {
    // Written as a mean of three so that it rounds like the stage's own mean and the two are
    // exactly equal. Equality counts as moving for the armed state and as still for the collecting
    // state, so a single call starts the capture and also takes its first reference.
    const float m = (0.09f + 0.0f + 0.0f) / 3.0f;
    fusion_set_param(FUSION_PARAM_LEARN_REST_RATE, m);
    step(0.09f, 0.0f, 0.0f);
    EXPECT_EQ(g_fusion.learn_state, kLearnCollecting);
    EXPECT_EQ(g_fusion.learn_ref_count, 1);
    EXPECT_QUAT_BITS(g_fusion.learn_ref[0], g_fusion.reference_attitude);
}

// State 2 means references are still being gathered, 3 that the set is complete. A moving cycle
// adds no reference but does not discard those already taken, so the first case completes on its
// third still cycle. A count of -2 is already met by the first reference.
TEST_F(ScaleCaptureTest, ReferenceSetCompletes) {
    struct Case {
        const char *name;
        float samples;
        // rates after the first moving cycle: still (0) or moving (1)
        std::vector<int> moves;
        std::vector<uint8_t> states;  // learn_state after each
    };
    const Case cases[] = {
        {"three, with a moving cycle between", 3.0f, {0, 0, 1, 0}, {2, 2, 2, 3}},
        {"one", 1.0f, {0}, {3}},
        {"zero or less takes one", -2.0f, {0}, {3}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        fusion_set_param(FUSION_PARAM_LEARN_REF_COUNT, c.samples);
        step(1.0f, 0.0f, 0.0f);
        ASSERT_EQ(g_fusion.learn_state, kLearnCollecting);
        for (size_t i = 0; i < c.moves.size(); ++i) {
            SCOPED_TRACE(i);
            g_fusion.reference_attitude = axis_angle(0, 0, 1, 0.1 * static_cast<double>(i));
            step(c.moves[i] ? 1.0f : 0.0f, 0.0f, 0.0f);
            EXPECT_EQ(g_fusion.learn_state, c.states[i]);
        }
        // The counter is cleared when the set completes, ready for the next capture.
        EXPECT_EQ(g_fusion.learn_ref_count, 0);
    }
    // With one sample the mean is that reference.
    SetUp();
    fusion_set_param(FUSION_PARAM_LEARN_REF_COUNT, 1.0f);
    step(1.0f, 0.0f, 0.0f);
    // Changed after the capture has started, so the mean must come from the reference at the still
    // cycle.
    g_fusion.reference_attitude = axis_angle(1, 0, 0, 0.7);
    step(0.0f, 0.0f, 0.0f);
    EXPECT_QUAT_BITS(g_fusion.learn_ref_mean, g_fusion.reference_attitude);
}

// Each new reference pulls the running mean 0.67 of the way towards itself. For 0, 0.1 and 0.2 rad
// the mean goes 0, 0.067, then 0.067 + 0.67 x 0.133 = 0.1561. Equal weights would give 0.1.
TEST_F(ScaleCaptureTest, LaterReferencesWeighMore) {
    step(1.0f, 0.0f, 0.0f);
    for (int i = 0; i < 3; ++i) {
        g_fusion.reference_attitude = axis_angle(0, 0, 1, 0.1 * i);
        step(0.0f, 0.0f, 0.0f);
    }
    ASSERT_EQ(g_fusion.learn_state, kLearnEvaluating);
    // Weights 0.67^2 x 0.33... : 0.1089, 0.2211, 0.67.
    const double want = 0.1 * 0.67 * 0.33 + 0.2 * 0.67;
    EXPECT_QUAT_NEAR(g_fusion.learn_ref_mean, axis_angle(0, 0, 1, want), 1e-4f);
}

// An unknown state costs one cycle: it goes back to armed without starting a capture, although the
// rate is high, and without touching the hypotheses.
TEST_F(ScaleCaptureTest, UnknownStateRearms) {
    g_fusion.learn_state = 9;
    step(5.0f, 0.0f, 0.0f);
    EXPECT_EQ(g_fusion.learn_state, kLearnArmed);
    EXPECT_QUAT_BITS(g_fusion.learn_hyp[kHypNominal], (Quat{1, 0, 0, 0}));
}

// A captured motion ready for evaluation: a turn about axis k by angle[k]
// integrated from the identity, hypotheses at the nominal 0.07 and at the
// ends of the learning range, and the reference at `position` along the arc
// from the low (0) to the high (1) hypothesis.
class ScaleEvaluationTest : public FusionTest {
  protected:
    struct Motion {
        // Integrated angle about each axis in rad, at the nominal scale.
        float angle[3] = {0, 0, 0};
        int32_t duration_ms = 4000;
        int32_t mag_start[3] = {300, 400, 0};  // squared 250000
        int32_t mag_end[3] = {300, 400, 0};
        int axis = 2;
        // Fraction of the way from the low to the high hypothesis; 0.5 is the nominal scale.
        double position = 0.5;
        double nominal_off_arc = 0.0;    // rad about another axis
        double reference_off_arc = 0.0;  // rad about another axis
    };

    // The comparisons yield 1 for the chosen axis and 0 for the others, which makes a unit axis
    // vector.
    static Quat turn(int axis, double angle) {
        return axis_angle(axis == 0, axis == 1, axis == 2, angle);
    }

    static int32_t sq(const int32_t v[3]) { return v[0] * v[0] + v[1] * v[1] + v[2] * v[2]; }

    // Resets the whole state first, so that nothing learned in one case leaks into the next. The
    // record's start time is 10000, and evaluate() adds the duration to it.
    void prepare(const Motion &m) {
        FusionState &s = g_fusion;
        s = kFusionInitialState;
        s.learn_state = kLearnEvaluating;
        for (int i = 0; i < 3; ++i)
            s.learn_record.angle[i] = m.angle[i];
        s.learn_record.start_time = 10000;
        s.learn_record.mag_sq_start = sq(m.mag_start);
        const int k = m.axis;
        const double a = m.angle[k];
        const int other = (k + 1) % 3;
        // Sets all hypotheses to the nominal turn first; the two for the main axis are overwritten
        // next, so the order matters.
        for (int i = 0; i < kHypothesisCount; ++i)
            s.learn_hyp[i] = turn(k, a);
        // A hypothesis turns in proportion to its scale: for 6.5 rad the low one is at about 5.989
        // and the high one at 7.011. The index kHypLowX + k relies on the x, y and z enumerators
        // being consecutive.
        s.learn_hyp[kHypLowX + k] = turn(k, a * 0.064500004 / 0.07);
        s.learn_hyp[kHypHighX + k] = turn(k, a * 0.0755 / 0.07);
        // Tilts the nominal hypothesis about another axis, which makes the path through it longer
        // than the direct way between the ends.
        s.learn_hyp[kHypNominal] =
            quat_multiply(turn(other, m.nominal_off_arc), s.learn_hyp[kHypNominal]);
        const double low = a * 0.064500004 / 0.07, high = a * 0.0755 / 0.07;
        s.learn_ref_mean = quat_multiply(turn(other, m.reference_off_arc),
                                         turn(k, low + (high - low) * m.position));
    }

    void evaluate(const Motion &m) {
        gyro_scale_evaluate(make_input(0, 0, 1000, m.mag_end[0], m.mag_end[1], m.mag_end[2], 0, 0,
                                       0, 10000 + m.duration_ms));
    }
};

// Each case varies one condition of the evaluation. Together they pin the limits: 90 to 20000 ms
// is accepted, as are side angles of 0.08 of the main one but not 0.12. A turn of 4.71237 rad,
// just short of three quarters of a circle, is too little and 20 rad too much.
TEST_F(ScaleEvaluationTest, Rejections) {
    struct Case {
        const char *name;
        Motion m;
        int accepted_axis;  // -1: rejected
    };
    auto motion = [](float ax, float ay, float az, int axis) {
        Motion m;
        m.angle[0] = ax;
        m.angle[1] = ay;
        m.angle[2] = az;
        m.axis = axis;
        return m;
    };
    Case cases[] = {
        {"clean turn about z", motion(0.1f, -0.2f, 6.5f, 2), 2},
        {"85 ms", motion(0, 0, 6.5f, 2), -1},
        {"89 ms", motion(0, 0, 6.5f, 2), -1},
        {"90 ms", motion(0, 0, 6.5f, 2), 2},
        {"20000 ms", motion(0, 0, 6.5f, 2), 2},
        {"20001 ms", motion(0, 0, 6.5f, 2), -1},
        {"x with ratios 0.08 and 0.06", motion(5.0f, 0.4f, -0.3f, 0), 0},
        {"x ratio 0.12, y and z too small", motion(5.0f, 0.6f, 0.1f, 0), -1},
        {"negative turn about x", motion(-6.0f, 0.2f, 0.2f, 0), 0},
        {"y", motion(0.3f, 5.5f, 0.0f, 1), 1},
        {"20 rad is too far", motion(20.0f, 0, 0, 0), -1},
        {"270 degrees is not enough", motion(0, 0, 4.7123709f, 2), -1},
        {"field ratio 1.6", motion(0, 0, 6.5f, 2), -1},
        {"field ratio 1.44", motion(0, 0, 6.5f, 2), 2},
        {"field ratio 1/1.6", motion(0, 0, 6.5f, 2), -1},
        {"no field at either end", motion(0, 0, 6.5f, 2), 2},
        {"nominal off the arc", motion(0, 0, 6.5f, 2), -1},
        {"reference off the arc", motion(0, 0, 6.5f, 2), -1},
        {"reference slightly off the arc", motion(0, 0, 6.5f, 2), 2},
        {"reference at the low hypothesis", motion(0, 0, 6.5f, 2), -1},
    };
    // The remaining inputs are filled in by position in the table, so inserting or moving a case
    // means renumbering these lines.
    cases[1].m.duration_ms = 85;
    cases[2].m.duration_ms = 89;
    cases[3].m.duration_ms = 90;
    cases[4].m.duration_ms = 20000;
    cases[5].m.duration_ms = 20001;
    auto set3 = [](int32_t *v, int32_t x, int32_t y, int32_t z) {
        v[0] = x;
        v[1] = y;
        v[2] = z;
    };
    // The ratios are between squared lengths: 400000 / 250000 = 1.6 is rejected and 360000 /
    // 250000 = 1.44 accepted. Case 14 swaps the ends, so the limit holds in both directions.
    set3(cases[12].m.mag_end, 600, 200, 0);  // 250000 -> 400000
    set3(cases[13].m.mag_end, 600, 0, 0);    // 250000 -> 360000
    set3(cases[14].m.mag_start, 600, 200, 0);
    // With no field at either end there is no ratio to form, and the motion is still accepted.
    set3(cases[15].m.mag_start, 0, 0, 0);
    set3(cases[15].m.mag_end, 0, 0, 0);
    cases[16].m.nominal_off_arc = 0.2;
    cases[17].m.reference_off_arc = 0.6;
    cases[18].m.reference_off_arc = 0.05;
    // Puts the reference exactly on the low end of the learning range, where no scale is accepted.
    cases[19].m.position = 0.0;

    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        prepare(c.m);
        const Quat mean = g_fusion.learn_ref_mean;
        evaluate(c.m);
        // A rejected axis must keep its initial scale and an empty record. The prepared start time
        // is 10000, so a record written by mistake would show here as non-zero.
        for (int k = 0; k < 3; ++k) {
            const bool changed = k == c.accepted_axis;
            EXPECT_EQ(g_fusion.scale_updated[k], changed ? 1 : 0) << k;
            if (!changed) {
                EXPECT_EQ(g_fusion.gyro_scale[k], 0.07f) << k;
                EXPECT_EQ(g_fusion.scale_records[k].start_time, 0) << k;
            }
        }
        if (c.accepted_axis >= 0) {
            EXPECT_NEAR(g_fusion.gyro_scale[c.accepted_axis], 0.07f, 2e-4f);
        }
        // Always back to armed, hypotheses at the reference.
        EXPECT_EQ(g_fusion.learn_state, kLearnArmed);
        for (int i = 0; i < kHypothesisCount; ++i) {
            EXPECT_QUAT_BITS(g_fusion.learn_hyp[i], mean);
        }
    }
}

TEST_F(ScaleEvaluationTest, ReferencePositionGivesTheScale) {
    struct Case {
        double position;
        float scale;
    };
    const Case cases[] = {{0.5, 0.07f}, {0.75, 0.07275f}, {0.2, 0.0667f}, {0.9, 0.0744f}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.position);
        Motion m;
        m.angle[2] = 6.5f;
        m.position = c.position;
        prepare(m);
        evaluate(m);
        EXPECT_NEAR(g_fusion.gyro_scale[2], c.scale, 2e-5f);
        EXPECT_NEAR(g_fusion.learn_record.nominal_path_ratio, 1.0f, 1e-3f);
        EXPECT_NEAR(g_fusion.learn_record.reference_path_ratio, 1.0f, 1e-3f);
    }
}

TEST_F(ScaleEvaluationTest, AcceptedRecordIsReadBack) {
    Motion m;
    m.angle[0] = 0.2f;
    // A negative main angle; position 0.75 must still give 0.07275, since the scale depends on the
    // place along the arc and not on the direction of the turn.
    m.angle[1] = -7.0f;
    m.angle[2] = 0.3f;
    m.axis = 1;
    m.position = 0.75;
    m.duration_ms = 3210;
    m.mag_end[0] = 310;
    prepare(m);
    evaluate(m);

    const ScaleRecord &r = g_fusion.scale_records[1];
    EXPECT_EQ(r.angle[0], 0.2f);
    EXPECT_EQ(r.angle[1], -7.0f);
    EXPECT_EQ(r.angle[2], 0.3f);
    EXPECT_EQ(r.mag_sq_start, 250000);
    EXPECT_EQ(r.mag_sq_end, 310 * 310 + 400 * 400);
    EXPECT_EQ(r.start_time, 10000);
    EXPECT_EQ(r.duration, 3210);
    // A path through a third point cannot be shorter than the direct one, so 1 is the lower bound.
    EXPECT_GE(r.nominal_path_ratio, 1.0f);
    EXPECT_LT(r.nominal_path_ratio, 1.001f);
    EXPECT_GE(r.reference_path_ratio, 1.0f);
    EXPECT_LT(r.reference_path_ratio, 1.001f);
    EXPECT_NEAR(r.scale, 0.07275f, 2e-5f);
    EXPECT_EQ(g_fusion.gyro_scale[1], r.scale);

    // Taking the update flag clears it: axis 1 reports its change once and then 0, while axis 0
    // was never updated.
    EXPECT_EQ(fusion_take_scale_update(0), 0);
    EXPECT_EQ(fusion_take_scale_update(1), 1);
    EXPECT_EQ(fusion_take_scale_update(1), 0);

    // The record persists through the blob.
    const float learned = r.scale;
    uint8_t blob[172];
    fusion_export_state(blob);
    // r refers into g_fusion, so this reset also changes what it reads. The value to compare with
    // was copied into learned beforehand.
    g_fusion = kFusionInitialState;
    fusion_import_state(blob);
    EXPECT_EQ(g_fusion.gyro_scale[1], learned);
}

// The squared magnetometer magnitudes of a scale record: exact while they fit
// in int32, saturated above, for every int32 reading (the sanitizer build
// checks that no intermediate sum overflows).
TEST(SquaredMagnitudeTest, ExactOrSaturated) {
    // The cases sit on both sides of INT32_MAX = 2147483647: 46340 squared still fits, 46341
    // squared is 2147488281 and does not. Three times 26755 squared is 2147490075, so there only
    // the sum is too large. INT32_MIN squared is 2^62, and two of those already exceed a signed
    // 64-bit sum.
    struct Case {
        int32_t v[3];
        int32_t want;
    };
    const Case cases[] = {
        {{300, 400, 0}, 250000},
        {{-300, -400, 0}, 250000},
        {{26000, 26000, 26000}, 2028000000},
        {{46340, 0, 0}, 2147395600},
        {{0, 0, -46340}, 2147395600},
        {{46341, 0, 0}, INT32_MAX},
        {{26755, 26755, 26755}, INT32_MAX},
        {{INT32_MAX, 0, 0}, INT32_MAX},
        {{0, INT32_MIN, 0}, INT32_MAX},
        {{INT32_MIN, INT32_MIN, 0}, INT32_MAX},
        {{INT32_MIN, INT32_MIN, INT32_MIN}, INT32_MAX},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.v[0] << " " << c.v[1] << " " << c.v[2]);
        EXPECT_EQ(squared_magnitude_saturated(c.v), c.want);
    }
}

}  // namespace

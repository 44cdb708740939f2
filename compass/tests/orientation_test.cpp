// Heading, pitch and roll from a filtered sample, and the angle helpers.
#include <math.h>
#include <string.h>

#include "compass_fixture.h"

namespace {

struct HeadingCase {
    int16_t mx, my, mz;  // offset-corrected field
    int16_t azimuth;
};

// Device flat, face up: the zero components of g become 1, which tilts the
// flat case slightly (yaw 0.085 rather than 0 with the field to +y).
TEST_F(CompassTest, FlatHeadingFollowsFieldDirection) {
    const HeadingCase cases[] = {
        {0, 200, -300, 359},   // +y to magnetic north
        {-200, 0, -300, 89},   // +y to the east
        {200, 0, -300, 270},   // +y to the west
        {0, -200, -300, 180},  // +y to the south
    };
    compass_set_offsets(-50, 40, 10);
    for (const HeadingCase &c : cases) {
        SCOPED_TRACE(testing::Message() << c.mx << " " << c.my << " " << c.mz);
        compass_compute_heading(make_sample(0, 0, 1000, static_cast<int16_t>(c.mx - 50),
                                            static_cast<int16_t>(c.my + 40),
                                            static_cast<int16_t>(c.mz + 10)));
        EXPECT_EQ(compass_get_azimuth(), c.azimuth);
    }
}

TEST_F(CompassTest, FlatNorthYawIsSlightlyAboveZero) {
    compass_compute_heading(make_sample(0, 0, 1000, 0, 200, -300));
    EXPECT_NEAR(compass_state.yaw, 0.085f, 0.001f);
}

TEST_F(CompassTest, HeadingStepRemembersPreviousYaw) {
    compass_state.yaw = 42.0f;
    compass_compute_heading(make_sample(0, 0, 1000, 200, 0, -300));
    EXPECT_EQ(compass_state.prev_yaw, 42.0f);
    EXPECT_NEAR(compass_state.yaw, 90.0f, 0.5f);
}

// Nearly flat face down the heading is held for as long as the posture lasts;
// just outside the posture's bounds it is computed (and turned by 180 degrees).
TEST_F(CompassTest, FaceDownHoldsHeading) {
    struct Case {
        int16_t ax, ay, az;
        bool held;
    };
    const Case cases[] = {
        {0, 0, -1000, true},    {339, 339, -931, true},  {0, 0, -930, false},
        {340, 0, -1000, false}, {0, -340, -1000, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.ax << " " << c.ay << " " << c.az);
        compass_state.yaw = 123.0f;
        compass_compute_heading(make_sample(c.ax, c.ay, c.az, 0, 200, 300));
        if (c.held) {
            EXPECT_EQ(compass_state.yaw, 123.0f);
        } else {
            EXPECT_NE(compass_state.yaw, 123.0f);
            EXPECT_GE(compass_state.yaw, 0.0f);
            EXPECT_LT(compass_state.yaw, 360.0f);
        }
        EXPECT_EQ(compass_state.prev_yaw, 123.0f);
    }
}

// A field along g has no horizontal part: the cosine would be 0/0 and the
// heading keeps its previous value instead of becoming NaN.
TEST_F(CompassTest, FieldAlongGravityKeepsHeading) {
    compass_set_offsets(10, 20, 30);
    const CompassSample samples[] = {
        make_sample(0, 0, 1000, 10, 20, 30),  // field equal to the offsets
        make_sample(1, 1, 1, 110, 120, 130),  // field parallel to g
    };
    for (const CompassSample &s : samples) {
        SCOPED_TRACE(s.mag_x);
        compass_state.yaw = 77.0f;
        compass_compute_heading(s);
        EXPECT_EQ(compass_state.yaw, 77.0f);
        EXPECT_EQ(compass_get_azimuth(), 283);
    }
}

TEST_F(CompassTest, PitchAndRollFromAccelerometer) {
    struct Case {
        int16_t ax, ay, az;
        float pitch, roll;  // approximate internal values
        int16_t pitch_out, roll_out;
    };
    const Case cases[] = {
        {0, 342, 940, -19.99f, 0.0f, -19, 0},
        {342, 0, 940, 0.0f, -19.99f, 0, 19},
        {0, 0, 1000, 0.0f, 0.0f, 0, 0},
        {0, 0, -1000, 179.9996f, 0.0f, 179, 0},
        {0, 500, -866, -149.9995f, 0.0f, -149, 0},
        {0, -500, -866, 149.9988f, 0.0f, 149, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.ax << " " << c.ay << " " << c.az);
        compass_compute_pitch_roll(make_sample(c.ax, c.ay, c.az, 0, 0, 0));
        EXPECT_NEAR(compass_state.pitch, c.pitch, 0.005f);
        EXPECT_NEAR(compass_state.roll, c.roll, 0.01f);
        EXPECT_EQ(compass_get_pitch(), c.pitch_out);
        EXPECT_EQ(compass_get_roll(), c.roll_out);
    }
}

TEST(CompassAngles, HelpersUseTheirOwnConversionFactors) {
    // atan2_deg(x, y) takes the cosine-side component first.
    EXPECT_EQ(atan2_deg(1.0f, 0.0f), 180.0f);
    EXPECT_EQ(atan2_deg(0.0f, 1.0f), atan2f(1.0f, 0.0f) * 57.296f + 180.0f);
    EXPECT_EQ(acos_deg(-1.0f), acosf(-1.0f) * 57.297f);
    EXPECT_EQ(acos_deg(1.0f), 0.0f);
}

TEST(CompassAngles, FloatModTruncatesTowardZero) {
    struct Case {
        float x;
        int32_t n;
        float result;
    };
    const Case cases[] = {
        {370.0f, 360, 10.0f}, {-10.0f, 360, -10.0f}, {-370.0f, 360, -10.0f},
        {720.0f, 360, 0.0f},  {5.0f, 0, 0.0f},       {1e20f, 360, 1e20f},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.x << " mod " << c.n);
        EXPECT_EQ(float_mod(c.x, c.n), c.result);
    }
}

uint32_t bits_of(float f) {
    uint32_t b;
    memcpy(&b, &f, sizeof(b));
    return b;
}

// The angles of the last call are kept with the inputs they came from. Whatever
// changed in between, a call gives what the same call gives with nothing kept.
TEST_F(CompassTest, KeptAnglesFollowTheirInputs) {
    struct Case {
        const char *name;
        CompassSample first, second;
        void (*between)();
    };
    const CompassSample flat = make_sample(0, 0, 1000, 200, 0, -300);
    const CompassSample tilted = make_sample(300, -200, 900, 150, 120, -250);
    const CompassSample face_down = make_sample(0, 0, -1000, 200, 0, 300);
    const CompassSample along_g = make_sample(0, 0, 1000, 1, 1, 1000);
    const Case cases[] = {
        {"same sample", tilted, tilted, [] {}},
        {"another sample", tilted, flat, [] {}},
        {"only the field changed", flat, make_sample(0, 0, 1000, 201, 0, -300), [] {}},
        {"offsets changed", tilted, tilted, [] { compass_set_offsets(30, -20, 10); }},
        {"angles overwritten", tilted, tilted,
         [] {
             compass_state.yaw = 12.5f;
             compass_state.pitch = 1.0f;
             compass_state.roll = 2.0f;
         }},
        {"face down, heading overwritten", face_down, face_down, [] { compass_state.yaw = 12.5f; }},
        {"face down, gravity counts doubled", face_down, face_down,
         [] { compass_state.gravity_counts = 2000; }},
        {"field along g, heading overwritten", along_g, along_g, [] { compass_state.yaw = 99.0f; }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        compass_state = CompassState{};
        compass_init(kGravityCounts, kFieldRange);
        compass_state.yaw = 77.0f;
        compass_compute_heading(c.first);
        compass_compute_pitch_roll(c.first);
        c.between();
        CompassState cold = compass_state;
        cold.orientation_cache = OrientationCache{};
        compass_compute_heading(c.second);
        compass_compute_pitch_roll(c.second);
        const CompassState warm = compass_state;
        compass_state = cold;
        compass_compute_heading(c.second);
        compass_compute_pitch_roll(c.second);
        EXPECT_EQ(bits_of(warm.yaw), bits_of(compass_state.yaw));
        EXPECT_EQ(bits_of(warm.prev_yaw), bits_of(compass_state.prev_yaw));
        EXPECT_EQ(bits_of(warm.pitch), bits_of(compass_state.pitch));
        EXPECT_EQ(bits_of(warm.roll), bits_of(compass_state.roll));
    }
}

}  // namespace

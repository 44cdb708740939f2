// The saturating conversion at and around both limits, for infinities and NaN.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>

#include "float_to_int32.h"

namespace {

// Runs a table of floats through float_to_int32_saturated, covering each of its branches: NaN,
// both saturating limits and the plain cast between them.
TEST(FloatToInt32, TruncatesTowardZeroAndSaturates) {
    struct Case {
        float value;
        int32_t want;
    };
    const float inf = std::numeric_limits<float>::infinity();
    const float tiny = std::numeric_limits<float>::denorm_min();
    // Floats just below 2^31 are 128 apart and just above it 256, so 2147483520 (2^31 - 128) is
    // the last value to reach the cast, and -2147483904 (-2^31 - 256) the first one past the lower
    // limit.
    const Case cases[] = {
        {0.0f, 0},
        {-0.0f, 0},
        {tiny, 0},
        {-tiny, 0},
        {0.5f, 0},
        {-0.9f, 0},
        {16299.9f, 16299},
        {-19000.7f, -19000},
        {980665024.0f, 980665024},
        {2147483520.0f, 2147483520},  // largest float below 2^31
        {2147483648.0f, INT32_MAX},   // 2^31
        {1e20f, INT32_MAX},
        {std::numeric_limits<float>::max(), INT32_MAX},
        {inf, INT32_MAX},
        {-2147483520.0f, -2147483520},
        {-2147483648.0f, INT32_MIN},  // -2^31 is INT32_MIN itself
        {-2147483904.0f, INT32_MIN},  // next float below
        {-std::numeric_limits<float>::max(), INT32_MIN},
        {-inf, INT32_MIN},
        {std::nanf(""), 0},
        {-std::nanf(""), 0},
    };
    for (const Case &c : cases) {
        // A failed EXPECT_EQ prints the converted result but not the input, so the trace supplies
        // it; the remaining rows still run.
        SCOPED_TRACE(c.value);
        EXPECT_EQ(float_to_int32_saturated(c.value), c.want);
    }
}

}  // namespace

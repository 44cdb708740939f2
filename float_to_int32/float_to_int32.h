// The one float-to-int32 conversion of fusiond's code: truncation toward zero
// that saturates at the int32 limits and gives 0 for NaN, which is what the
// ARMv7 VFP conversion does, so that no conversion is undefined and both
// targets produce the same integers. Header only, no state.
#ifndef KESTREL_FLOAT_TO_INT32_H
#define KESTREL_FLOAT_TO_INT32_H

#include <stdint.h>

// 2^31 is exact in single precision: the first float above INT32_MAX, and
// INT32_MIN itself. Every float strictly between the two truncates into range.
constexpr float kFloatToInt32Upper = 2147483648.0f;
constexpr float kFloatToInt32Lower = -2147483648.0f;

inline int32_t float_to_int32_saturated(float v) {
    if (!(v == v)) {
        return 0;
    }
    if (v >= kFloatToInt32Upper) {
        return INT32_MAX;
    }
    if (v <= kFloatToInt32Lower) {
        return INT32_MIN;
    }
    return static_cast<int32_t>(v);
}

#endif  // KESTREL_FLOAT_TO_INT32_H

// The orientation stage's record (orientation.cpp): the last heading and
// pitch/roll results with the inputs they came from.
#ifndef KESTREL_COMPASS_ORIENTATION_H
#define KESTREL_COMPASS_ORIENTATION_H

#include <stdint.h>

// The last heading and pitch/roll computation with what it depended on. A
// device at rest gives the same filtered sample for many cycles, and the same
// inputs give the same angles (orientation.cpp).
struct OrientationCache {
    uint8_t heading_valid = 0;
    int16_t heading_key[10] = {};  // filtered accel and mag, offsets, gravity counts
    uint8_t heading_held = 0;      // the heading kept its previous value
    float heading = 0.0f;          // the computed heading otherwise
    uint8_t tilt_valid = 0;
    int16_t tilt_key[3] = {};  // filtered accel
    float pitch = 0.0f;
    float roll = 0.0f;
};

#endif  // KESTREL_COMPASS_ORIENTATION_H

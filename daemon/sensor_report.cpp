/*
 * Converts compass results into the integer words of the report: offset-corrected field counts and
 * angles become thousandths, and the truncated accuracy becomes a class. No state is kept here,
 * and filling the compass words leaves the report's other words as they were.
 */
#include "sensor_report.h"

#include "float_to_int32.h"

namespace {

constexpr float kCountsPerMicrotesla = 10.0f;
constexpr float kThousandths = 1000.0f;

// Accuracy class limits on the truncated compass accuracy.
constexpr int32_t kClass1MinAccuracy = 1;
constexpr int32_t kClass2MinAccuracy = 5;
constexpr int32_t kClass3MinAccuracy = 10;
constexpr int32_t kDisturbedMaxClass = 1;

int32_t field_word(int16_t raw, int16_t offset) {
    // Widened before subtracting, since 32767 minus -32768 is 65535, beyond int16. Raw 250 with
    // offset -50 gives 300 counts, 30 uT, word 30000.
    const int32_t diff = static_cast<int32_t>(raw) - static_cast<int32_t>(offset);
    return float_to_int32_saturated((static_cast<float>(diff) / kCountsPerMicrotesla) *
                                    kThousandths);
}

int32_t angle_word(int16_t degrees) {
    return float_to_int32_saturated(static_cast<float>(degrees) * kThousandths);
}

}  // namespace

int32_t accuracy_class(int32_t last_accuracy, int disturbed) {
    int32_t word;
    // Each limit belongs to the higher class: 4 gives 1, 5 gives 2, 10 gives 3; negatives give 0.
    if (last_accuracy < kClass1MinAccuracy) {
        word = 0;
    } else if (last_accuracy < kClass2MinAccuracy) {
        word = 1;
    } else if (last_accuracy < kClass3MinAccuracy) {
        word = 2;
    } else {
        word = 3;
    }
    // Only lowers: class 3 becomes 1, class 0 stays 0.
    if (disturbed != 0 && word > kDisturbedMaxClass) {
        word = kDisturbedMaxClass;
    }
    return word;
}

void fill_compass_words(SensorReport *report, int16_t mag_x, int16_t mag_y, int16_t mag_z,
                        int16_t ox, int16_t oy, int16_t oz, int16_t azimuth, int16_t pitch,
                        int16_t roll) {
    report->magnetic_x = field_word(mag_x, ox);
    report->magnetic_y = field_word(mag_y, oy);
    report->magnetic_z = field_word(mag_z, oz);
    report->azimuth = angle_word(azimuth);
    report->pitch = angle_word(pitch);
    report->roll = angle_word(roll);
}

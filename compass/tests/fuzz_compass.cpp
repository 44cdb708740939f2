// Fuzz target: arbitrary readings, parameters and initialisations through the
// library's API, and arbitrary points through the sphere-fit stages, under
// AddressSanitizer and UndefinedBehaviorSanitizer (overflow, float casts).
#include <math.h>
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "compass.h"
#include "compass_internal.h"
#include "sphere_fit_direct.h"

namespace {

// Cursor over the input, which it does not own. data and size move together, so data points at the
// size bytes still unread.
struct Reader {
    const uint8_t *data;
    size_t size;

    bool take(void *out, size_t n) {
        // A short read fails without consuming anything or writing to out.
        if (size < n) {
            return false;
        }
        // Copying avoids any alignment demand on the input bytes.
        memcpy(out, data, n);
        data += n;
        size -= n;
        return true;
    }
};

void check_outputs() {
    (void)compass_get_azimuth();
    (void)compass_get_pitch();
    (void)compass_get_roll();
    (void)compass_get_calibration_progress();
    const float a = compass_get_accuracy();
    // The negated comparison also catches NaN, which a < 0.0f would let through.
    if (!(a >= 0.0f) || isinf(a)) {
        __builtin_trap();  // the accuracy is a whole, nonnegative number
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    // compass_init keeps the filter, sample store, search position and parameters, so without this
    // full reset a result would depend on earlier inputs.
    compass_state = CompassState{};
    compass_init(1000, 1000);
    Reader in{data, size};
    uint8_t op = 0;
    while (in.take(&op, 1)) {
        // Values 4 and 5 both reach default, giving compass_update two of the six remainders.
        switch (op % 6) {
            case 0: {
                int16_t args[2];
                if (!in.take(args, sizeof args)) {
                    return 0;
                }
                // Small ranges matter too: a field_range of 3 gives a field unit of 3 / 4 = 0.
                compass_init(args[0], args[1]);
                break;
            }
            case 1: {
                int32_t id = 0;
                float value = 0.0f;
                if (!in.take(&id, sizeof id) || !in.take(&value, sizeof value)) {
                    return 0;
                }
                // The remainder keeps the sign of id, so ids span -3..3; -5 becomes -1.
                compass_set_parameter(id % 4, value);
                break;
            }
            case 2: {
                int16_t o[3];
                if (!in.take(o, sizeof o)) {
                    return 0;
                }
                compass_set_offsets(o[0], o[1], o[2]);
                break;
            }
            case 3: {
                // Four arbitrary points through the fit stages.
                for (int i = 0; i < 4; ++i) {
                    int16_t p[3];
                    if (!in.take(p, sizeof p)) {
                        return 0;
                    }
                    // Only slots 0 to 3 change and sample_count stays as it was, so later updates
                    // may search over these points.
                    compass_state.sample_store[i].mag_x = p[0];
                    compass_state.sample_store[i].mag_y = p[1];
                    compass_state.sample_store[i].mag_z = p[2];
                }
                (void)calib_plane_distance_ok(0, 1, 2, 3);
                (void)calib_sphere_center(0, 1, 2, 3);
                (void)calib_point_off_shell(0);
                break;
            }
            default: {
                CompassSample s;
                // Raw bytes fill the timestamp as well, so time can jump or run backwards between
                // updates.
                if (!in.take(&s, sizeof s)) {
                    return 0;
                }
                compass_update(&s);
                break;
            }
        }
        check_outputs();
    }
    return 0;
}

#include "fusion_stage.h"

#include <stddef.h>
#include <stdint.h>

#include "data_files.h"
#include "fusion.h"

namespace {

constexpr int32_t kFusionMode = 2;  // complementary blend
constexpr int32_t kSmoothingEnabled = 1;
constexpr int32_t kGyroHeadingEnabled = 0;
constexpr int32_t kSmoothingExponentParam = 4;
constexpr float kSmoothingExponent = 0.1f;  // stored truncated: the exponent becomes 0
constexpr size_t kStateBufferBytes = 200;   // room for the 172-byte blob

struct FusionStageState {
    unsigned char import_buffer[kStateBufferBytes];
};

FusionStageState g_fusion_stage;

}  // namespace

void fusion_stage_configure(void) {
    fusion_set_mode(kFusionMode);
    fusion_set_smoothing(kSmoothingEnabled);
    fusion_set_gyro_heading(kGyroHeadingEnabled);
    fusion_set_param(kSmoothingExponentParam, kSmoothingExponent);
}

void fusion_stage_restore(void) {
    const int32_t size = fusion_state_size();
    if (size <= 0 || static_cast<size_t>(size) > kStateBufferBytes) {
        return;
    }
    if (load_fusion_state(g_fusion_stage.import_buffer, static_cast<size_t>(size)) == 0) {
        fusion_import_state(g_fusion_stage.import_buffer);
    }
}

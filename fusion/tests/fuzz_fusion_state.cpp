// Fuzz target: arbitrary state blobs through import, export and import again.
// The round trip must restore every section exactly (thresholds raised by
// half, saturating), never trip a sanitizer, and leave the library usable:
// sensor cycles run on the restored state. A blob holding a float that is not
// finite is refused like one with a wrong marker, and no export holds one.
#include <math.h>
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "fusion.h"
#include "fusion_internal.h"

namespace {

constexpr int kBlob = 172;

uint32_t word(const uint8_t *b, int off) {
    return static_cast<uint32_t>(b[off]) | static_cast<uint32_t>(b[off + 1]) << 8 |
           static_cast<uint32_t>(b[off + 2]) << 16 | static_cast<uint32_t>(b[off + 3]) << 24;
}

// The float words of the blob: bias, the float words of each record, jitter.
bool floats_finite(const uint8_t *b) {
    static const int kRecordFloats[] = {0, 4, 8, 28, 32, 36};
    for (int off = 8; off < 20; off += 4) {
        if ((word(b, off) & 0x7F800000u) == 0x7F800000u) {
            return false;
        }
    }
    for (int k = 0; k < 3; ++k) {
        for (int rel : kRecordFloats) {
            if ((word(b, 40 + 40 * k + rel) & 0x7F800000u) == 0x7F800000u) {
                return false;
            }
        }
    }
    return (word(b, 164) & 0x7F800000u) != 0x7F800000u;
}

void require(bool ok) {
    if (!ok) {
        abort();
    }
}

// The restored threshold for a stored one, computed in double: the float
// product is the correctly rounded exact product.
int32_t raised(int32_t stored) {
    const double product = static_cast<double>(
        static_cast<float>(static_cast<double>(static_cast<float>(stored)) * 1.5));
    if (product >= 2147483647.0) {
        return INT32_MAX;
    }
    if (product <= -2147483648.0) {
        return INT32_MIN;
    }
    return static_cast<int32_t>(product);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    g_fusion = kFusionInitialState;
    uint8_t blob[kBlob] = {};
    memcpy(blob, data, size < kBlob ? size : kBlob);
    // An optional byte after the blob: bit 0 disables scale learning, bit 1
    // keeps the markers as they came. Otherwise the markers are made valid, so
    // that most runs reach the sections.
    const uint8_t flags = size > kBlob ? data[kBlob] : 0;
    const bool learning = (flags & 1) == 0;
    if ((flags & 2) == 0) {
        const uint8_t start[4] = {0x78, 0x56, 0x34, 0x12};
        const uint8_t end[4] = {0x21, 0x43, 0x65, 0x87};
        memcpy(blob, start, 4);
        memcpy(blob + 168, end, 4);
    }
    if (!learning) {
        fusion_set_scale_learning(0);
    }

    fusion_import_state(blob);
    uint8_t first[kBlob];
    fusion_export_state(first);
    require(word(first, 0) == 0x12345678u && word(first, 168) == 0x87654321u);
    require(word(first, 4) == 1 && word(first, 20) == 2 && word(first, 36) == 5 &&
            word(first, 160) == 6);
    require(floats_finite(first));
    const bool valid =
        word(blob, 0) == 0x12345678u && word(blob, 168) == 0x87654321u && floats_finite(blob);
    if (!valid) {
        uint8_t fresh[kBlob];
        FusionState saved = g_fusion;
        g_fusion = kFusionInitialState;
        fusion_export_state(fresh);
        g_fusion = saved;
        require(memcmp(first, fresh, kBlob) == 0);
    }

    fusion_import_state(first);
    uint8_t second[kBlob];
    fusion_export_state(second);
    for (int off = 0; off < kBlob; off += 4) {
        if (off >= 24 && off < 36) {
            require(static_cast<int32_t>(word(second, off)) ==
                    raised(static_cast<int32_t>(word(first, off))));
        } else {
            require(word(second, off) == word(first, off));
        }
    }
    for (int k = 0; k < 3; ++k) {
        const float want = learning ? g_fusion.scale_records[k].scale : 0.07f;
        require(memcmp(&g_fusion.gyro_scale[k], &want, 4) == 0);
        require(learning || g_fusion.scale_updated[k] == 0);
    }

    // Whatever was restored, the pipeline runs on: the bytes after the flag
    // byte are sensor cycles, in a mode taken from the flag byte.
    fusion_set_mode((flags >> 2) & 7);
    fusion_set_smoothing((flags >> 5) & 1);
    fusion_set_gyro_heading((flags >> 6) & 1);
    const size_t kCycleBytes = sizeof(FusionInput);
    for (size_t off = kBlob + 1; off + kCycleBytes <= size; off += kCycleBytes) {
        FusionInput in;
        memcpy(&in, data + off, kCycleBytes);
        const FusionOutput out = fusion_update(in);
        require(!(out.orientation.w < 0.0f));
    }
    return 0;
}

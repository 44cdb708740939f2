// The state blob: what the library has learned, little-endian, in sections
// that a reader restores only when their tag matches. Layout: FUSION_STATE_* in
// fusion.h.
//
// A float that is not finite would poison every later cycle and, saved back,
// every later start: a blob holding one anywhere is refused as a whole, and the
// export writes the initial values in place of a group that holds one.
#include <string.h>

#include "fusion.h"
#include "fusion_internal.h"

namespace {

// Both markers must match before an import looks at any section, so a blob damaged at either end
// is refused whole. The four tags are weaker: each one gates only the section behind it.
constexpr uint32_t kStartMarker = FUSION_STATE_START_MARKER;
constexpr uint32_t kEndMarker = FUSION_STATE_END_MARKER;
constexpr int32_t kTagBias = FUSION_STATE_TAG_BIAS;
constexpr int32_t kTagThresholds = FUSION_STATE_TAG_THRESHOLDS;
constexpr int32_t kTagScaleRecords = FUSION_STATE_TAG_RECORDS;
constexpr int32_t kTagJitter = FUSION_STATE_TAG_JITTER;

// Byte positions counted from the start of the blob. Export and import share them, so moving one
// changes the format for blobs already saved.
constexpr int kOffsetStart = FUSION_STATE_OFFSET_START;
constexpr int kOffsetBiasTag = FUSION_STATE_OFFSET_BIAS_TAG;
constexpr int kOffsetBias = FUSION_STATE_OFFSET_BIAS;
constexpr int kOffsetThresholdTag = FUSION_STATE_OFFSET_THRESHOLD_TAG;
constexpr int kOffsetThresholds = FUSION_STATE_OFFSET_THRESHOLDS;
constexpr int kOffsetRecordTag = FUSION_STATE_OFFSET_RECORD_TAG;
constexpr int kOffsetRecords = FUSION_STATE_OFFSET_RECORDS;
constexpr int kOffsetJitterTag = FUSION_STATE_OFFSET_JITTER_TAG;
constexpr int kOffsetJitter = FUSION_STATE_OFFSET_JITTER;
constexpr int kOffsetEnd = FUSION_STATE_OFFSET_END;
constexpr int kBlobSize = FUSION_STATE_BYTES;
constexpr int kRecordSize = FUSION_STATE_RECORD_BYTES;
// Float words of a record, relative to it: angle x, y, z, the two path ratios, scale.
constexpr int kRecordFloatOffsets[] = {0, 4, 8, 28, 32, 36};
// IEEE-754 single: all exponent bits set is an infinity or a NaN.
constexpr uint32_t kFloatExponentBits = 0x7F800000u;

// Every restore raises the stored thresholds by half.
constexpr float kThresholdImportFactor = 1.5f;

static_assert(sizeof(float) == 4 && sizeof(int32_t) == 4, "32-bit words");
static_assert(sizeof(FusionInput) == 13 * 4, "FusionInput is thirteen words");
static_assert(sizeof(FusionOutput) == 10 * 4, "FusionOutput is ten floats");
// put_record and get_record place ten four-byte words at fixed offsets 0 to 36, which makes 40
// bytes. A field added to ScaleRecord breaks the build here until both functions and the layout
// follow.
static_assert(sizeof(ScaleRecord) == kRecordSize, "ScaleRecord is ten words without padding");
static_assert(kOffsetRecords + 3 * kRecordSize == kOffsetJitterTag, "record section size");
static_assert(kOffsetEnd + 4 == kBlobSize, "blob size");

// Shifting the value out byte by byte gives the same order on any host and needs no alignment:
// 0x01020304 is stored as 04 03 02 01.
void put_u32(uint8_t *p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
    p[2] = static_cast<uint8_t>(v >> 16);
    p[3] = static_cast<uint8_t>(v >> 24);
}
void put_i32(uint8_t *p, int32_t v) {
    put_u32(p, static_cast<uint32_t>(v));
}
void put_f32(uint8_t *p, float v) {
    uint32_t bits;
    // Copying the bytes keeps the exact bit pattern; a cast would convert the number, and reading
    // through a cast pointer would break the aliasing rules.
    memcpy(&bits, &v, 4);
    put_u32(p, bits);
}

uint32_t get_u32(const uint8_t *p) {
    // Each byte is widened to unsigned before its shift, because a plain uint8_t promotes to
    // signed int and a top byte of 0x80 or more would be shifted into the sign bit.
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}
int32_t get_i32(const uint8_t *p) {
    return static_cast<int32_t>(get_u32(p));
}
float get_f32(const uint8_t *p) {
    uint32_t bits = get_u32(p);
    float v;
    memcpy(&v, &bits, 4);
    return v;
}

// Tests the bits as an integer, so no floating-point comparison is involved. 1.0f is 0x3F800000
// and passes; 0x7FC00000, a NaN, keeps all exponent bits under the mask and fails.
bool finite_bits(uint32_t bits) {
    return (bits & kFloatExponentBits) != kFloatExponentBits;
}

bool finite(float v) {
    uint32_t bits;
    memcpy(&bits, &v, 4);
    return finite_bits(bits);
}

// The four integer fields need no test, since any bit pattern is a valid int32_t.
bool record_finite(const ScaleRecord &r) {
    return finite(r.angle[0]) && finite(r.angle[1]) && finite(r.angle[2]) &&
           finite(r.nominal_path_ratio) && finite(r.reference_path_ratio) && finite(r.scale);
}

// Every float slot of the blob, whatever its section's tag says.
bool blob_floats_finite(const uint8_t *blob) {
    for (int i = 0; i < 3; ++i) {
        if (!finite_bits(get_u32(blob + kOffsetBias + 4 * i))) {
            return false;
        }
    }
    for (int k = 0; k < 3; ++k) {
        for (int offset : kRecordFloatOffsets) {
            if (!finite_bits(get_u32(blob + kOffsetRecords + kRecordSize * k + offset))) {
                return false;
            }
        }
    }
    return finite_bits(get_u32(blob + kOffsetJitter));
}

// The offsets must agree with get_record and, for the floats, with kRecordFloatOffsets; a float
// missing from that table would be imported unchecked.
void put_record(uint8_t *p, const ScaleRecord &r) {
    put_f32(p + 0, r.angle[0]);
    put_f32(p + 4, r.angle[1]);
    put_f32(p + 8, r.angle[2]);
    put_i32(p + 12, r.mag_sq_start);
    put_i32(p + 16, r.mag_sq_end);
    put_i32(p + 20, r.start_time);
    put_i32(p + 24, r.duration);
    put_f32(p + 28, r.nominal_path_ratio);
    put_f32(p + 32, r.reference_path_ratio);
    put_f32(p + 36, r.scale);
}

ScaleRecord get_record(const uint8_t *p) {
    ScaleRecord r;
    r.angle[0] = get_f32(p + 0);
    r.angle[1] = get_f32(p + 4);
    r.angle[2] = get_f32(p + 8);
    r.mag_sq_start = get_i32(p + 12);
    r.mag_sq_end = get_i32(p + 16);
    r.start_time = get_i32(p + 20);
    r.duration = get_i32(p + 24);
    r.nominal_path_ratio = get_f32(p + 28);
    r.reference_path_ratio = get_f32(p + 32);
    r.scale = get_f32(p + 36);
    return r;
}

}  // namespace

int32_t fusion_state_size(void) {
    return kBlobSize;
}

void fusion_export_state(void *buffer) {
    const FusionState &s = g_fusion;
    const FusionState &initial = kFusionInitialState;
    // The array starts uninitialised, so a field added to the layout needs its own put call or
    // stray stack bytes are exported.
    uint8_t blob[kBlobSize];
    put_u32(blob + kOffsetStart, kStartMarker);
    put_i32(blob + kOffsetBiasTag, kTagBias);
    const bool bias_finite =
        finite(s.gyro_bias[0]) && finite(s.gyro_bias[1]) && finite(s.gyro_bias[2]);
    // The three axes stand or fall together: one axis that is not finite replaces the whole bias
    // with the initial one.
    const float *bias = bias_finite ? s.gyro_bias : initial.gyro_bias;
    for (int i = 0; i < 3; ++i) {
        put_f32(blob + kOffsetBias + 4 * i, bias[i]);
    }
    put_i32(blob + kOffsetThresholdTag, kTagThresholds);
    for (int i = 0; i < 3; ++i) {
        put_i32(blob + kOffsetThresholds + 4 * i, s.rest_threshold[i]);
    }
    put_i32(blob + kOffsetRecordTag, kTagScaleRecords);
    for (int k = 0; k < 3; ++k) {
        // Records are replaced one by one, so a bad record on one axis does not cost the other two
        // what they learned.
        const ScaleRecord &r =
            record_finite(s.scale_records[k]) ? s.scale_records[k] : initial.scale_records[k];
        put_record(blob + kOffsetRecords + kRecordSize * k, r);
    }
    put_i32(blob + kOffsetJitterTag, kTagJitter);
    put_f32(blob + kOffsetJitter,
            finite(s.jitter_reference) ? s.jitter_reference : initial.jitter_reference);
    put_u32(blob + kOffsetEnd, kEndMarker);
    memcpy(buffer, blob, kBlobSize);
}

void fusion_import_state(const void *buffer) {
    FusionState &s = g_fusion;
    uint8_t blob[kBlobSize];
    // Working on a local copy means the checks and the restores see the same bytes, and the
    // caller's buffer may have any alignment.
    memcpy(blob, buffer, kBlobSize);
    // All refusals happen before the first write to g_fusion, so a rejected blob leaves the
    // running state untouched. The caller gets no report of it.
    if (get_u32(blob + kOffsetStart) != kStartMarker || get_u32(blob + kOffsetEnd) != kEndMarker ||
        !blob_floats_finite(blob)) {
        return;
    }
    // A tag that differs skips just this section, and the current values stay in force.
    if (get_i32(blob + kOffsetBiasTag) == kTagBias) {
        for (int i = 0; i < 3; ++i) {
            // gyro_scale_learn does nothing while the bias is all zero, so restoring a nonzero
            // bias lets learning begin without waiting for a rest window to fill.
            s.gyro_bias[i] = get_f32(blob + kOffsetBias + 4 * i);
        }
    }
    if (get_i32(blob + kOffsetThresholdTag) == kTagThresholds) {
        for (int i = 0; i < 3; ++i) {
            // A stored 200 comes back as 300. If it were saved and restored again with no rest in
            // between, it would become 450; gyro_bias_update pulls it down to the measured
            // activity at the next rest.
            int32_t stored = get_i32(blob + kOffsetThresholds + 4 * i);
            // 1.5 times a stored value beyond about 1.43e9 leaves the int32
            // range; the conversion saturates instead of overflowing.
            s.rest_threshold[i] =
                float_to_int32_saturated(static_cast<float>(stored) * kThresholdImportFactor);
        }
    }
    if (get_i32(blob + kOffsetRecordTag) == kTagScaleRecords) {
        for (int k = 0; k < 3; ++k) {
            s.scale_records[k] = get_record(blob + kOffsetRecords + kRecordSize * k);
        }
        if (s.scale_learning_enabled != 0) {
            scale_adopt_records();
        } else {
            // With learning disabled the active scales return to nominal, yet the records just
            // loaded stay in g_fusion, so a later export still carries them.
            for (int k = 0; k < 3; ++k) {
                s.gyro_scale[k] = kNominalGyroScale;
                s.scale_updated[k] = 0;
            }
        }
    }
    if (get_i32(blob + kOffsetJitterTag) == kTagJitter) {
        // smooth_attitude takes zero to mean no reference and follows the fused attitude fully; a
        // nonzero value makes slow motion smoothed from the next cycle on.
        s.jitter_reference = get_f32(blob + kOffsetJitter);
    }
}

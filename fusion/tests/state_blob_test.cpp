// State blob, configuration setters and tuning parameters.
#include <float.h>
#include <limits.h>

#include <vector>

#include "fusion_test_support.h"

namespace {

// The blob is 43 little-endian 4-byte words: start marker at 0, tag 1 at 4 with three bias floats
// from 8, tag 2 at 20 with three int32 thresholds from 24, tag 5 at 36 with three 40-byte scale
// records from 40, tag 6 at 160 with the jitter reference at 164, and the end marker at 168. The
// literal offsets in the tests below rest on this layout, so moving one word means changing them
// too.
constexpr int kBlobBytes = 172;

// Assembles the word byte by byte, so the result depends on neither the host's byte order nor the
// alignment of the offset. The casts come before the shifts because a byte of 0x80 or more,
// promoted to int and shifted by 24, would not fit in a signed int.
uint32_t word_at(const uint8_t *blob, int offset) {
    return static_cast<uint32_t>(blob[offset]) | static_cast<uint32_t>(blob[offset + 1]) << 8 |
           static_cast<uint32_t>(blob[offset + 2]) << 16 |
           static_cast<uint32_t>(blob[offset + 3]) << 24;
}

// Inverse of word_at: the narrowing cast keeps the low eight bits of each shift, so 0x12345678 is
// stored as 78 56 34 12.
void set_word(uint8_t *blob, int offset, uint32_t v) {
    for (int i = 0; i < 4; ++i) {
        blob[offset + i] = static_cast<uint8_t>(v >> (8 * i));
    }
}

// Stores the bit pattern, not a converted number, so negative zero and subnormals reach the blob
// unchanged.
void set_float(uint8_t *blob, int offset, float f) {
    set_word(blob, offset, float_bits(f));
}

// Offset of word w of scale record k.
int record_word(int k, int w) {
    // Records are ten words long: record_word(2, 9) is 40 + 80 + 36 = 156, the last word before
    // tag 6 at 160. Within a record, words 0 to 2 are the angles, 5 the start time, 7 the nominal
    // path ratio and 9 the scale. Neither index is range checked.
    return 40 + 40 * k + 4 * w;
}

// Wrapping the array in a struct lets a snapshot be returned and copied by value.
struct Blob {
    uint8_t bytes[kBlobBytes];
};

// The buffer starts uninitialized, so the comparisons of whole blobs rely on the export writing
// every byte.
Blob exported() {
    Blob b;
    fusion_export_state(b.bytes);
    return b;
}

using StateBlobTest = FusionTest;

// Parameter word of a fresh process.
uint32_t fusion_get_param_initial(int32_t id) {
    // The getter reads the global state, so the initial state is swapped in for one call and the
    // caller's state put back. Without the restore, the check after a write would compare the
    // initial state with itself and could not fail.
    FusionState saved = g_fusion;
    g_fusion = kFusionInitialState;
    uint32_t word = fusion_get_param(id);
    g_fusion = saved;
    return word;
}

// fusion_export_state gets a pointer but no length, so Blob must be at least as large as what it
// writes. This test ties kBlobBytes to the size the library reports.
TEST_F(StateBlobTest, SizeIs172) {
    EXPECT_EQ(fusion_state_size(), 172);
}

TEST_F(StateBlobTest, ExportRightAfterStart) {
    // Words as a fresh process writes them, read back as little-endian.
    std::vector<uint32_t> want = {0x12345678u, 1, 0, 0, 0, 2, 3200, 3200, 3200, 5};
    for (int k = 0; k < 3; ++k) {
        for (int a = 0; a < 3; ++a) {
            // Record k starts with the larger angle on its own axis k and the smaller one on the
            // other two.
            want.push_back(float_bits(a == k ? 4.7123709f : 0.67319584f));
        }
        want.push_back(302500);
        want.push_back(202500);
        want.push_back(0);
        want.push_back(1000);
        want.push_back(float_bits(1.2f));
        want.push_back(float_bits(1.2f));
        want.push_back(float_bits(0.07f));
    }
    want.push_back(6);
    want.push_back(float_bits(0.002f));
    want.push_back(0x87654321u);
    // 10 header words, 3 x 10 record words and 3 trailing words make 43, or 172 bytes. The
    // assertion stops the test before the loop could read past the end of the blob.
    ASSERT_EQ(want.size(), 43u);

    Blob b = exported();
    for (size_t i = 0; i < want.size(); ++i) {
        // Traces the byte offset, not the word index, so that a failure can be looked up in the
        // layout directly.
        SCOPED_TRACE(i * 4);
        EXPECT_EQ(word_at(b.bytes, static_cast<int>(i * 4)), want[i]);
    }
    // Exporting changes nothing.
    Blob again = exported();
    EXPECT_EQ(memcmp(b.bytes, again.bytes, kBlobBytes), 0);
}

// The increase compounds over save and load cycles: 3200 becomes 4800, and exporting that and
// importing it again gives 7200.
TEST_F(StateBlobTest, EveryImportRaisesThresholdsByHalf) {
    Blob b = exported();
    fusion_import_state(b.bytes);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(g_fusion.rest_threshold[i], 4800);
    b = exported();
    fusion_import_state(b.bytes);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(g_fusion.rest_threshold[i], 7200);

    // Truncated toward zero; values whose 1.5-fold leaves int32 saturate.
    struct Case {
        int32_t stored;
        int32_t want;
    };
    const Case cases[] = {
        {-3, -4}, {1, 1}, {-1, -1}, {0, 0}, {INT32_MAX, INT32_MAX}, {INT32_MIN, INT32_MIN}};
    // The state is not reset between cases, so each result must come from the stored word alone
    // and not from the live threshold left by the case before. For example, -3 gives -4.5, cut to
    // -4, and then a stored 1 gives 1.5, cut to 1.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.stored);
        set_word(b.bytes, 24, static_cast<uint32_t>(c.stored));
        fusion_import_state(b.bytes);
        EXPECT_EQ(g_fusion.rest_threshold[0], c.want);
    }
}

// Two levels of rejection are told apart: a missing tag drops just its own section, while a bad
// marker or a non-finite float leaves the whole state as it was.
TEST_F(StateBlobTest, RestoresEachSectionOnlyWithItsTag) {
    struct Case {
        const char *name;
        int corrupt_offset;  // word overwritten with corrupt_word, -1 for none
        bool bias, thresholds, records, jitter;
        // Rows that leave this out overwrite their marker or tag with zero.
        uint32_t corrupt_word = 0;
    };
    const uint32_t nan = 0x7FC00000u;
    const uint32_t plus_inf = 0x7F800000u;
    const uint32_t minus_inf = 0xFF800000u;
    // Also a NaN, but with the sign bit and all payload bits set, so comparing with a single NaN
    // pattern would miss it.
    const uint32_t nan_payload = 0xFFFFFFFFu;
    const Case cases[] = {
        {"all sections", -1, true, true, true, true},
        {"wrong start marker", 0, false, false, false, false},
        {"wrong end marker", 168, false, false, false, false},
        {"tag 1 missing", 4, false, true, true, true},
        {"tag 2 missing", 20, true, false, true, true},
        {"tag 5 missing", 36, true, true, false, true},
        {"tag 6 missing", 160, true, true, true, false},
        // A float that is not finite anywhere makes the whole blob bad.
        {"NaN bias y", 12, false, false, false, false, nan},
        {"infinite angle x of record x", record_word(0, 0), false, false, false, false, plus_inf},
        {"-infinite path ratio of record y", record_word(1, 7), false, false, false, false,
         minus_inf},
        {"NaN scale of record z", record_word(2, 9), false, false, false, false, nan_payload},
        {"infinite jitter reference", 164, false, false, false, false, plus_inf},
        // The same bits in an int32 word are a plain number.
        {"NaN bits as threshold z", 32, true, true, true, true, nan},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        g_fusion = kFusionInitialState;
        Blob b = exported();
        // The values written here differ from the initial ones, so a restored section can be told
        // from one that was skipped.
        set_float(b.bytes, 8, 1.5f);
        set_float(b.bytes, 12, -2.0f);
        set_float(b.bytes, 16, 3.25f);
        set_word(b.bytes, 24, 100);
        set_word(b.bytes, 28, 200);
        set_word(b.bytes, 32, 300);
        set_float(b.bytes, record_word(1, 9), 0.0712f);
        set_word(b.bytes, record_word(1, 5), 4242);
        set_float(b.bytes, 164, 0.0031f);
        // Corruption comes last, so that it replaces the value just written and is not itself
        // overwritten.
        if (c.corrupt_offset >= 0) {
            set_word(b.bytes, c.corrupt_offset, c.corrupt_word);
        }
        fusion_import_state(b.bytes);

        const FusionState &s = g_fusion;
        EXPECT_EQ(s.gyro_bias[0], c.bias ? 1.5f : 0.0f);
        EXPECT_EQ(s.gyro_bias[1], c.bias ? -2.0f : 0.0f);
        EXPECT_EQ(s.gyro_bias[2], c.bias ? 3.25f : 0.0f);
        // Restored thresholds show the 1.5-fold import increase: 100 gives 150 and 200 gives 300.
        EXPECT_EQ(s.rest_threshold[0], c.thresholds ? 150 : 3200);
        EXPECT_EQ(s.rest_threshold[1], c.thresholds ? 300 : 3200);
        // 0x7FC00000 as an int32 is 2143289344; its 1.5-fold saturates.
        EXPECT_EQ(s.rest_threshold[2],
                  !c.thresholds ? 3200 : (c.corrupt_word == nan ? INT32_MAX : 450));
        EXPECT_EQ(s.scale_records[1].start_time, c.records ? 4242 : 0);
        // The live scale follows the record here because its initial 0.07 lies inside the adoption
        // window.
        EXPECT_EQ(s.gyro_scale[1], c.records ? 0.0712f : 0.07f);
        EXPECT_EQ(s.jitter_reference, c.jitter ? 0.0031f : 0.002f);
    }
}

TEST_F(StateBlobTest, RecordsRoundTripWordForWord) {
    ScaleRecord r{{1.25f, -0.5f, 6.0f}, 123456, -7, 99, 2500, 1.005f, 1.1f, 0.0721f};
    g_fusion.scale_records[2] = r;
    Blob b = exported();
    // Clearing the state first means the record can come back only through the blob.
    g_fusion = kFusionInitialState;
    fusion_import_state(b.bytes);
    EXPECT_EQ(memcmp(&g_fusion.scale_records[2], &r, sizeof r), 0);
}

// Finite values, however odd, are restored as they are.
TEST_F(StateBlobTest, OddFiniteValuesAreRestored) {
    // The range runs from the largest finite magnitudes down to 1e-45f, which rounds to the
    // smallest subnormal.
    const float values[] = {FLT_MAX, -FLT_MAX, FLT_MIN, 1e-45f, -0.0f};
    for (float v : values) {
        SCOPED_TRACE(v);
        g_fusion = kFusionInitialState;
        Blob b = exported();
        set_float(b.bytes, 8, v);
        set_float(b.bytes, record_word(0, 9), v);
        set_float(b.bytes, record_word(2, 7), v);
        set_float(b.bytes, 164, v);
        fusion_import_state(b.bytes);
        // Bits are compared because -0.0f == 0.0f would hide a lost sign.
        EXPECT_EQ(float_bits(g_fusion.gyro_bias[0]), float_bits(v));
        EXPECT_EQ(float_bits(g_fusion.scale_records[0].scale), float_bits(v));
        EXPECT_EQ(float_bits(g_fusion.gyro_scale[0]), float_bits(v));
        EXPECT_EQ(float_bits(g_fusion.scale_records[2].nominal_path_ratio), float_bits(v));
        EXPECT_EQ(float_bits(g_fusion.jitter_reference), float_bits(v));
    }
}

// A live value that is not finite never reaches the blob: its group (the bias,
// one record, the jitter reference) is written with its initial values.
TEST_F(StateBlobTest, ExportWritesNoNonFiniteFloat) {
    struct Case {
        const char *what;
        // Points into g_fusion itself. It stays valid across the resets below because they assign
        // to that object in place.
        float *field;
        int group_offset;  // first word of the group in the blob
        int group_words;
    };
    FusionState &s = g_fusion;
    const Case cases[] = {
        {"bias z", &s.gyro_bias[2], 8, 3},
        {"record y angle z", &s.scale_records[1].angle[2], record_word(1, 0), 10},
        {"record x reference path ratio", &s.scale_records[0].reference_path_ratio,
         record_word(0, 0), 10},
        {"record z scale", &s.scale_records[2].scale, record_word(2, 0), 10},
        {"jitter reference", &s.jitter_reference, 164, 1},
    };
    const float bad[] = {NAN, INFINITY, -INFINITY};
    // Taken before the loops touch the state, this snapshot supplies the words expected for a
    // replaced group.
    Blob initial;
    fusion_export_state(initial.bytes);
    for (const Case &c : cases) {
        for (float v : bad) {
            SCOPED_TRACE(testing::Message() << c.what << " " << v);
            g_fusion = kFusionInitialState;
            // Every other field holds a learned value, which must survive.
            s.gyro_bias[0] = 1.5f;
            s.gyro_bias[1] = -2.0f;
            s.gyro_bias[2] = 3.25f;
            for (int k = 0; k < 3; ++k) {
                s.scale_records[k].scale = 0.0712f;
                s.scale_records[k].angle[2] = 6.0f;
                s.scale_records[k].reference_path_ratio = 1.05f;
            }
            s.jitter_reference = 0.0031f;
            // Taken just before the bad value goes in, so it holds what every word outside the
            // affected group must still be.
            Blob learned = exported();
            *c.field = v;
            Blob b = exported();
            for (int off = 0; off < kBlobBytes; off += 4) {
                SCOPED_TRACE(off);
                // Half-open range: for the bias, offsets 8, 12 and 16 are in the group and tag 2
                // at 20 is not.
                const bool in_group =
                    off >= c.group_offset && off < c.group_offset + 4 * c.group_words;
                EXPECT_EQ(word_at(b.bytes, off),
                          word_at(in_group ? initial.bytes : learned.bytes, off));
            }
        }
    }
}

// The window is tested against the live scale, not the stored one, and both bounds are exclusive.
TEST_F(StateBlobTest, ScaleAdoptionWindow) {
    // Live scale before import -> live scale after importing a record scale of 0.0712.
    struct Case {
        float live;
        float want;
    };
    const float low = 0.064500004f;
    const Case cases[] = {
        {0.07f, 0.0712f},
        {low, low},  // strict lower bound
        {nextafterf(low, 1.0f), 0.0712f},
        {0.0645f, 0.0645f},  // the float nearest to 0.0645 lies below the bound
        {0.0755f, 0.0755f},  // strict upper bound
        {nextafterf(0.0755f, 0.0f), 0.0712f},
        {0.5f, 0.5f},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.live);
        g_fusion = kFusionInitialState;
        // Only the live scale is changed. The record keeps its own scale field, which is what the
        // blob carries.
        g_fusion.gyro_scale[0] = c.live;
        Blob b = exported();
        set_float(b.bytes, record_word(0, 9), 0.0712f);
        fusion_import_state(b.bytes);
        // The values next to a bound differ by one float step, so the comparison has to be exact.
        EXPECT_EQ(float_bits(g_fusion.gyro_scale[0]), float_bits(c.want));
    }
}

TEST_F(StateBlobTest, AdoptsStoredScalesWithoutRangeTest) {
    Blob b = exported();
    set_float(b.bytes, record_word(0, 9), 0.0712f);
    set_float(b.bytes, record_word(1, 9), 0.0689f);
    set_float(b.bytes, record_word(2, 9), 0.0701f);
    fusion_import_state(b.bytes);
    EXPECT_EQ(g_fusion.gyro_scale[0], 0.0712f);
    EXPECT_EQ(g_fusion.gyro_scale[1], 0.0689f);
    EXPECT_EQ(g_fusion.gyro_scale[2], 0.0701f);

    // 0.5 is taken, and is then outside the window for a later import.
    set_float(b.bytes, record_word(1, 9), 0.5f);
    // The live scale is 0.0689 at this point, inside the window, so the stored 0.5 is accepted
    // unseen. The next import offers 0.07, but the live 0.5 now blocks it.
    fusion_import_state(b.bytes);
    EXPECT_EQ(g_fusion.gyro_scale[1], 0.5f);
    set_float(b.bytes, record_word(1, 9), 0.07f);
    fusion_import_state(b.bytes);
    EXPECT_EQ(g_fusion.gyro_scale[1], 0.5f);
}

TEST_F(StateBlobTest, LearningDisabledResetsScalesAndFlags) {
    g_fusion.gyro_scale[0] = 0.071f;
    g_fusion.scale_updated[0] = 1;
    g_fusion.scale_updated[2] = 1;
    fusion_set_scale_learning(0);
    Blob b = exported();
    set_float(b.bytes, record_word(0, 9), 0.0712f);
    set_float(b.bytes, record_word(2, 9), 0.5f);
    // Scale and flag are dirtied again after learning was switched off, so the import itself has
    // to reset them.
    g_fusion.gyro_scale[2] = 0.073f;
    g_fusion.scale_updated[2] = 1;
    fusion_import_state(b.bytes);
    for (int k = 0; k < 3; ++k) {
        SCOPED_TRACE(k);
        EXPECT_EQ(g_fusion.gyro_scale[k], 0.07f);
        EXPECT_EQ(g_fusion.scale_updated[k], 0);
    }
    // The record still takes the imported value; disabling learning keeps it out of the live scale
    // only.
    EXPECT_EQ(g_fusion.scale_records[2].scale, 0.5f);

    // Enabling again adopts the stored records.
    fusion_set_scale_learning(1);
    EXPECT_EQ(g_fusion.gyro_scale[0], 0.0712f);
    EXPECT_EQ(g_fusion.gyro_scale[2], 0.5f);
}

// Reading a flag clears it, so a second call returns 0 until the flag is set again. Indices
// outside 0 to 2 return 0.
TEST_F(StateBlobTest, TakeScaleUpdateReportsOnce) {
    g_fusion.scale_updated[1] = 1;
    EXPECT_EQ(fusion_take_scale_update(0), 0);
    EXPECT_EQ(fusion_take_scale_update(1), 1);
    EXPECT_EQ(fusion_take_scale_update(1), 0);
    EXPECT_EQ(fusion_take_scale_update(-1), 0);
    EXPECT_EQ(fusion_take_scale_update(3), 0);

    // While learning is disabled the flag is not consumed.
    g_fusion.scale_updated[2] = 1;
    // Written straight to the field, so that no setter runs and the pending flag stays as it was
    // set.
    g_fusion.scale_learning_enabled = 0;
    EXPECT_EQ(fusion_take_scale_update(2), 0);
    EXPECT_EQ(g_fusion.scale_updated[2], 1);
    g_fusion.scale_learning_enabled = 1;
    EXPECT_EQ(fusion_take_scale_update(2), 1);
}

TEST_F(StateBlobTest, InitialParameters) {
    struct Case {
        int32_t id;
        uint32_t bits;
    };
    // The getter returns raw words: id 3 holds the bits of the float 3.0, id 4 the integer 3. Ids
    // outside 1 to 22 read as 0, which is also a possible parameter value and so does not prove an
    // id unknown.
    const Case cases[] = {
        {0, 0},
        {1, float_bits(0.002f)},
        {2, float_bits(1.0f)},
        {3, float_bits(3.0f)},
        {4, 3},
        {5, float_bits(0.07f)},
        {6, float_bits(0.07f)},
        {7, float_bits(0.07f)},
        {8, float_bits(100.0f)},
        {9, float_bits(0.1f)},
        {10, float_bits(1.0f)},
        {11, float_bits(1.0f)},
        {12, float_bits(1.0f)},
        {13, float_bits(1.0f)},
        {14, float_bits(3.5f)},
        {15, 2},
        {16, 1},
        {17, 300},
        {18, 600},
        {19, float_bits(0.036651772f)},
        {20, 3},
        {21, 4},
        {22, float_bits(29.05f)},
        {23, 0},
        {-5, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.id);
        EXPECT_EQ(fusion_get_param(c.id), c.bits);
    }
}

TEST_F(StateBlobTest, SetParamByKind) {
    struct Case {
        int32_t id;
        float value;
        uint32_t want;  // bits read back
    };
    // Float parameters are stored as given, while integer ones are cut toward zero, so 3.9 gives 3
    // and -2.7 gives -2. Id 20 is also capped at 10, which turns 12.7 into 10, yet it still
    // accepts -1.
    const Case cases[] = {
        {3, 2.5f, float_bits(2.5f)},
        {8, -7.25f, float_bits(-7.25f)},
        {9, 0.2f, float_bits(0.2f)},
        {14, 4.0f, float_bits(4.0f)},
        {19, 0.05f, float_bits(0.05f)},
        {22, 12.5f, float_bits(12.5f)},
        {4, 0.1f, 0},
        {4, 3.9f, 3},
        {15, -2.7f, static_cast<uint32_t>(-2)},
        {16, 5.0f, 5},
        {17, 450.6f, 450},
        {18, 800.0f, 800},
        {18, 3e9f, static_cast<uint32_t>(INT32_MAX)},  // saturates
        {18, NAN, 0},
        {20, 12.7f, 10},
        {20, 9.9f, 9},
        {20, -1.5f, static_cast<uint32_t>(-1)},
        {21, 7.9f, 7},
        {21, 0.0f, 1},  // accel_window kept within 1..15
        {21, 99.0f, 15},
        {21, -4.0f, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.id << " " << c.value);
        g_fusion = kFusionInitialState;
        fusion_set_param(c.id, c.value);
        EXPECT_EQ(fusion_get_param(c.id), c.want);
    }
}

TEST_F(StateBlobTest, ReadOnlyAndUnknownIdsIgnoreWrites) {
    // 1.0 is also the initial value of ids 2 and 10-13, so a write of 1.0
    // alone would not show there; 0.375 is no parameter's initial value.
    for (float value : {1.0f, 0.375f}) {
        for (int32_t id : {0, 1, 2, 5, 6, 7, 10, 11, 12, 13, 23, -1, 1000}) {
            SCOPED_TRACE(testing::Message() << id << " " << value);
            g_fusion = kFusionInitialState;
            fusion_set_param(id, value);
            // All 22 parameters are read back, not just the one addressed, so a write that lands
            // in another parameter is caught too.
            for (int32_t read = 1; read <= 22; ++read) {
                EXPECT_EQ(fusion_get_param(read), fusion_get_param_initial(read)) << read;
            }
        }
    }
}

// Mode 7 matches no case in fusion_update, whose default branch then holds the current attitude.
TEST_F(StateBlobTest, ConfigurationSetters) {
    fusion_set_mode(7);  // stored unchecked, although no mode
    fusion_set_smoothing(0);
    fusion_set_gyro_heading(1);
    EXPECT_EQ(g_fusion.mode, 7);
    EXPECT_EQ(g_fusion.smoothing_enabled, 0);
    EXPECT_EQ(g_fusion.gyro_heading_enabled, 1);
}

}  // namespace

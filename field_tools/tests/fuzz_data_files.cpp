// Fuzz target: arbitrary bytes as both data files through the decoder, which
// must never trip a sanitizer, and whose findings must hold. For the
// calibration file: the stop offset is where the daemon's reading really ends
// (the bytes before it read alike on their own, and what follows cannot change
// the count). For the state file, against the library's own import: when the
// decoder says nothing is restored, or a section is skipped, the import
// changes nothing there.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "data_file_decoder.h"
#include "fusion.h"

namespace {

struct Section {
    FusionStateSection which;
    int32_t from;  // bytes of the exported blob that the section restores
    int32_t to;
};

const Section kSections[] = {
    {FUSION_SECTION_BIAS, FUSION_STATE_OFFSET_BIAS, FUSION_STATE_OFFSET_THRESHOLD_TAG},
    {FUSION_SECTION_THRESHOLDS, FUSION_STATE_OFFSET_THRESHOLDS, FUSION_STATE_OFFSET_RECORD_TAG},
    {FUSION_SECTION_SENSITIVITIES, FUSION_STATE_OFFSET_RECORDS, FUSION_STATE_OFFSET_JITTER_TAG},
    {FUSION_SECTION_JITTER, FUSION_STATE_OFFSET_JITTER, FUSION_STATE_OFFSET_END},
};

void require(bool ok) {
    if (!ok) {
        abort();
    }
}

bool is_blank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

CalibrationParse parse(const std::string &text) {
    int32_t values[4] = {0, 0, 0, 0};
    return parse_calibration_text(text.data(), text.size(), values);
}

void check_calibration(const std::string &bytes) {
    const DataFileReport report = decode_calibration_file(bytes);
    const CalibrationParse &p = report.parse;
    require(report.decoded && p.converted >= 0 && p.converted <= 4 && p.at <= bytes.size());
    require((p.converted == 4) == (p.stop == CALIBRATION_STOP_FOUR));
    const std::string before = bytes.substr(0, p.at);
    switch (p.stop) {
        case CALIBRATION_STOP_FOUR: {
            // The four numbers end at the stop; blanks up to the tail, which
            // is ignored, whatever it holds, and the file is unsound then.
            int32_t values[4] = {0, 0, 0, 0};
            const CalibrationParse alone =
                parse_calibration_text(before.data(), before.size(), values);
            require(alone.converted == 4 && alone.at == p.at &&
                    memcmp(values, report.values, sizeof(values)) == 0);
            require(report.tail >= p.at && report.tail <= bytes.size());
            for (size_t i = p.at; i < report.tail; ++i) {
                require(is_blank(bytes[i]));
            }
            require(report.tail == bytes.size() || !is_blank(bytes[report.tail]));
            bool offsets_fit = true;
            for (int i = 0; i < 3; ++i) {
                offsets_fit =
                    offsets_fit && report.values[i] >= INT16_MIN && report.values[i] <= INT16_MAX;
            }
            require(report.sound == (offsets_fit && report.tail == bytes.size()));
            break;
        }
        case CALIBRATION_STOP_END:
            require(p.at == bytes.size() && !report.sound);
            break;
        case CALIBRATION_STOP_NOT_A_NUMBER: {
            // The bytes before the stop read to their end with the same count,
            // and no byte but a digit at the stop would have gone on.
            const CalibrationParse alone = parse(before);
            require(alone.converted == p.converted && alone.stop == CALIBRATION_STOP_END);
            // A blank stops it only right after a sign.
            const char c = bytes[p.at];
            const bool after_sign = p.at > 0 && (bytes[p.at - 1] == '-' || bytes[p.at - 1] == '+');
            require(!(c >= '0' && c <= '9') && (after_sign || !is_blank(c)) && !report.sound);
            const CalibrationParse other = parse(before + "x" + bytes.substr(p.at + 1));
            require(other.converted == p.converted && other.at == p.at);
            break;
        }
        case CALIBRATION_STOP_BEYOND_INT32: {
            // The number at the stop alone, after the numbers before it, is
            // refused in the same place.
            const CalibrationParse alone = parse(before);
            require(alone.converted == p.converted && !report.sound);
            const CalibrationParse from_here = parse(bytes.substr(p.at));
            require(from_here.converted == 0 && from_here.stop == CALIBRATION_STOP_BEYOND_INT32 &&
                    from_here.at == 0);
            break;
        }
    }
}

void check_fusion_state(const uint8_t *data, size_t size, const std::string &bytes) {
    const DataFileReport state = decode_fusion_state_file(bytes);
    require(state.decoded);
    // What the daemon hands to the import: the file's first bytes, zeros after.
    uint8_t blob[FUSION_STATE_BYTES] = {};
    memcpy(blob, data, size < sizeof(blob) ? size : sizeof(blob));
    uint8_t before[FUSION_STATE_BYTES];
    uint8_t after[FUSION_STATE_BYTES];
    fusion_export_state(before);
    fusion_import_state(blob);
    fusion_export_state(after);
    if (state.restores_nothing) {
        require(memcmp(before, after, sizeof(before)) == 0);
        return;
    }
    for (const Section &s : kSections) {
        if (state.section_skipped[s.which]) {
            require(!state.sound);
            require(memcmp(before + s.from, after + s.from, static_cast<size_t>(s.to - s.from)) ==
                    0);
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string bytes(reinterpret_cast<const char *>(data), size);
    check_calibration(bytes);
    check_fusion_state(data, size, bytes);
    return 0;
}

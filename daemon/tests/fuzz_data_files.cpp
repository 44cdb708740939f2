// Fuzz target: arbitrary bytes as both data files through the decoder, which
// must never trip a sanitizer, and whose claims about the state file must hold
// for the library's own import: when it says the daemon ignores the whole
// file, or skips a section, the import changes nothing there.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "data_file_decoder.h"
#include "fusion.h"

namespace {

struct Section {
    const char *name;  // as the decoder names it
    int32_t from;      // bytes of the exported blob that the section restores
    int32_t to;
};

const Section kSections[] = {
    {"gyroscope bias", FUSION_STATE_OFFSET_BIAS, FUSION_STATE_OFFSET_THRESHOLD_TAG},
    {"rest thresholds", FUSION_STATE_OFFSET_THRESHOLDS, FUSION_STATE_OFFSET_RECORD_TAG},
    {"gyroscope sensitivities", FUSION_STATE_OFFSET_RECORDS, FUSION_STATE_OFFSET_JITTER_TAG},
    {"jitter reference", FUSION_STATE_OFFSET_JITTER, FUSION_STATE_OFFSET_END},
};

void require(bool ok) {
    if (!ok) {
        abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string bytes(reinterpret_cast<const char *>(data), size);
    const DataFileReport calibration = decode_calibration_file(bytes);
    require(calibration.sound == (calibration.text.find("problem:") == std::string::npos));

    const DataFileReport state = decode_fusion_state_file(bytes);
    require(state.sound == (state.text.find("problem:") == std::string::npos));
    // What the daemon hands to the import: the file's first bytes, zeros after.
    uint8_t blob[FUSION_STATE_BYTES] = {};
    memcpy(blob, data, size < sizeof(blob) ? size : sizeof(blob));
    uint8_t before[FUSION_STATE_BYTES];
    uint8_t after[FUSION_STATE_BYTES];
    fusion_export_state(before);
    fusion_import_state(blob);
    fusion_export_state(after);
    const bool ignored = size == 0 || state.text.find("nothing is restored") != std::string::npos ||
                         state.text.find("ignores the whole file") != std::string::npos;
    if (ignored) {
        require(memcmp(before, after, sizeof(before)) == 0);
        return 0;
    }
    for (const Section &s : kSections) {
        if (state.text.find(std::string(s.name) + ": tag is") != std::string::npos) {
            require(memcmp(before + s.from, after + s.from, static_cast<size_t>(s.to - s.from)) ==
                    0);
        }
    }
    return 0;
}

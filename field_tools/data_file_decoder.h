// Decodes fusiond's two files as the daemon would read them, and says what in
// them the daemon would ignore or alter. Used by sensor_files and the rig runner.
#ifndef KESTREL_DAEMON_DATA_FILE_DECODER_H
#define KESTREL_DAEMON_DATA_FILE_DECODER_H

#include <stddef.h>
#include <stdint.h>

#include <string>

#include "data_files.h"

// The sections of the fusion state blob, each restored or skipped on its own tag.
enum FusionStateSection {
    FUSION_SECTION_BIAS,
    FUSION_SECTION_THRESHOLDS,
    FUSION_SECTION_SENSITIVITIES,
    FUSION_SECTION_JITTER,
    FUSION_SECTION_COUNT
};

struct DataFileReport {
    std::string text;  // one item per line, each indented by two blanks
    bool sound;        // false when the daemon would ignore or alter part of the file
    bool decoded;      // false when the bytes were not decoded (missing, not readable, too big)

    // The calibration file: the daemon's own reading of it, and where the
    // bytes it ignores after the fourth number begin (the length if none).
    CalibrationParse parse;
    int32_t values[4];
    size_t tail;

    // The fusion state file: the import changes nothing at all, or keeps a
    // section at its default.
    bool restores_nothing;
    bool section_skipped[FUSION_SECTION_COUNT];
};

// "/data/sensor/sensors.dat": offsets x, y, z and the stored accuracy level.
DataFileReport decode_calibration_file(const std::string &bytes);

// "/data/sensor/sensors_fusion.dat": the fusion library's state blob.
DataFileReport decode_fusion_state_file(const std::string &bytes);

// Larger files are not decoded: the daemon writes 172 bytes at most.
constexpr size_t DATA_FILE_DECODED_MAX_BYTES = 1 << 20;

// The file at path, opened as the daemon opens it and decoded; for a file the
// daemon cannot read (missing, a link, not a regular file, a failing read),
// what the daemon does instead.
DataFileReport read_calibration_file(const char *path);
DataFileReport read_fusion_state_file(const char *path);

#endif  // KESTREL_DAEMON_DATA_FILE_DECODER_H

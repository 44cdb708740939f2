// Decodes fusiond's two files as the daemon would read them, and says what in
// them the daemon would ignore or alter. Used by sensor_files and the rig runner.
#ifndef KESTREL_DAEMON_DATA_FILE_DECODER_H
#define KESTREL_DAEMON_DATA_FILE_DECODER_H

#include <string>

struct DataFileReport {
    std::string text;  // one item per line, each indented by two blanks
    bool sound;        // false when the daemon would ignore or alter part of the file
};

// "/data/sensor/sensors.dat": offsets x, y, z and the stored accuracy level.
DataFileReport decode_calibration_file(const std::string &bytes);

// "/data/sensor/sensors_fusion.dat": the fusion library's state blob.
DataFileReport decode_fusion_state_file(const std::string &bytes);

#endif  // KESTREL_DAEMON_DATA_FILE_DECODER_H

// The daemon's two files in its data directory (data_paths.h): the magnetometer calibration
// (text) and the fusion library's state blob (raw bytes). Each routine returns
// 0 on success and -1 on failure.
#ifndef KESTREL_DAEMON_DATA_FILES_H
#define KESTREL_DAEMON_DATA_FILES_H

#include <stddef.h>
#include <stdint.h>

// What the daemon uses, and writes back, when the calibration file does not
// yield four numbers: magnetometer offsets x, y, z in counts and the level.
constexpr int32_t CALIBRATION_DEFAULT_X = 100;
constexpr int32_t CALIBRATION_DEFAULT_Y = 230;
constexpr int32_t CALIBRATION_DEFAULT_Z = 1450;
constexpr int32_t CALIBRATION_DEFAULT_LEVEL = 3;

// Reads calibration text exactly as load_calibration reads the file: how many
// of the four values (x, y, z, level, in that order) were converted; those are
// stored in values, the others left as they were.
int parse_calibration_text(const char *text, size_t length, int32_t values[4]);

// load_calibration's result for a file that exists but cannot be read now (a
// failing open or read, or not a regular file): it may hold a good calibration,
// so the caller runs on the defaults and leaves the file as it is.
#define CALIBRATION_UNREADABLE (-2)

// Creates the directory and an empty file when missing (and fails then with
// -1, as for an empty or unparsable file: the caller writes the defaults).
int load_calibration(int32_t *x, int32_t *y, int32_t *z, int32_t *level);
// Replaces the file crash-safely and durably: either the old or the new content
// survives, and after a 0 the new one survives a power cut. A failure after the
// open logs "Write error".
int save_calibration(int32_t x, int32_t y, int32_t z, int32_t level);

// Clears the buffer, then reads up to length bytes; a short file still succeeds.
// Anything but a regular file fails (nothing to import).
int load_fusion_state(void *buffer, size_t length);
// Replaces the file as save_calibration does, with exactly length bytes.
int save_fusion_state(const void *buffer, size_t length);

#endif  // KESTREL_DAEMON_DATA_FILES_H

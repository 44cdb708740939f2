// The daemon's two files under "/data/sensor": the magnetometer calibration
// (text) and the fusion library's state blob (raw bytes). Each routine returns
// 0 on success and -1 on failure.
#ifndef KESTREL_DAEMON_DATA_FILES_H
#define KESTREL_DAEMON_DATA_FILES_H

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

// What the daemon uses, and writes back, when the calibration file does not
// yield four numbers: magnetometer offsets x, y, z in counts and the level.
constexpr int32_t CALIBRATION_DEFAULT_X = 100;
constexpr int32_t CALIBRATION_DEFAULT_Y = 230;
constexpr int32_t CALIBRATION_DEFAULT_Z = 1450;
constexpr int32_t CALIBRATION_DEFAULT_LEVEL = 3;

// Reads the calibration text as the daemon does ("%d\n" four times, any white
// space between the numbers); the number of values converted (EOF when none).
int scan_calibration(FILE *file, int32_t *x, int32_t *y, int32_t *z, int32_t *level);

// Creates the directory and an empty file when missing (and fails then).
int load_calibration(int32_t *x, int32_t *y, int32_t *z, int32_t *level);
// Replaces the file crash-safely: either the old or the new content survives.
int save_calibration(int32_t x, int32_t y, int32_t z, int32_t level);

// Clears the buffer, then reads up to length bytes; a short file still succeeds.
int load_fusion_state(void *buffer, size_t length);
// Replaces the file crash-safely with exactly length bytes.
int save_fusion_state(const void *buffer, size_t length);

#endif  // KESTREL_DAEMON_DATA_FILES_H

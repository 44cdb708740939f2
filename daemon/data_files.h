// The daemon's two files under "/data/sensor": the magnetometer calibration
// (text) and the fusion library's state blob (raw bytes). Each routine returns
// 0 on success and -1 on failure.
#ifndef KESTREL_DAEMON_DATA_FILES_H
#define KESTREL_DAEMON_DATA_FILES_H

#include <stddef.h>
#include <stdint.h>

// Creates the directory and an empty file when missing (and fails then).
int load_calibration(int32_t *x, int32_t *y, int32_t *z, int32_t *level);
// Replaces the file crash-safely: either the old or the new content survives.
int save_calibration(int32_t x, int32_t y, int32_t z, int32_t level);

// Clears the buffer, then reads up to length bytes; a short file still succeeds.
int load_fusion_state(void *buffer, size_t length);
// Replaces the file crash-safely with exactly length bytes.
int save_fusion_state(const void *buffer, size_t length);

#endif  // KESTREL_DAEMON_DATA_FILES_H

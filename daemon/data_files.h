// The daemon's two files in its data directory (data_paths.h): the magnetometer calibration
// (text) and the fusion library's state blob (raw bytes). Each routine returns
// 0 on success and -1 on failure.
#ifndef KESTREL_DAEMON_DATA_FILES_H
#define KESTREL_DAEMON_DATA_FILES_H

#include <stddef.h>
#include <stdint.h>

// What the daemon uses, and writes back, when the calibration file does not
// yield four numbers: magnetometer offsets x, y, z in counts and the level.
// Their one home: the daemon, its decoder, the cycle benchmark and, through
// tools/header_constants, the Python tools take them from here.
constexpr int32_t CALIBRATION_DEFAULT_X = 100;
constexpr int32_t CALIBRATION_DEFAULT_Y = 230;
constexpr int32_t CALIBRATION_DEFAULT_Z = 1450;
constexpr int32_t CALIBRATION_DEFAULT_LEVEL = 3;

// Where the calibration file's reading ended, and why.
enum CalibrationStop {
    CALIBRATION_STOP_FOUR,          // four numbers read; at is just past the fourth
    CALIBRATION_STOP_END,           // the text ended first; at is its length
    CALIBRATION_STOP_NOT_A_NUMBER,  // at is the byte that cannot begin or go on with a number
    CALIBRATION_STOP_BEYOND_INT32,  // at is where that number (its sign, if any) begins
};

struct CalibrationParse {
    int converted;  // numbers converted, 0 to 4
    CalibrationStop stop;
    size_t at;  // byte offset into the text
};

// Reads calibration text exactly as load_calibration reads the file. The
// converted values (x, y, z, level, in that order) are stored in values, the
// others left as they were.
CalibrationParse parse_calibration_text(const char *text, size_t length, int32_t values[4]);

// Opens path for reading as the daemon opens its two files (no link followed,
// no blocking on a FIFO, not inherited by a child): the descriptor of a
// regular file, or -1 with errno ENOENT when nothing has the name, the open's
// own error (ELOOP for a link), or EINVAL for anything but a regular file,
// whose file type (the S_IFMT bits) is then stored in *type when type is set.
int open_data_file(const char *path, unsigned *type);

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

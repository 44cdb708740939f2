// Where fusiond keeps its two files, and their names: the home of every path
// under the data directory (the daemon, its field tools, the rig, the guest
// programs of the emulated machine and, through tools/header_constants, the
// Python checks take them from here). The data directory is the one setting
// the device build changes.
// A version-10 device keeps vendor data under "/data/vendor" (its policy lets a
// vendor daemon and vendor_init create nothing elsewhere on /data); host
// builds, the rig and the emulated machine use "/data/sensor".
#ifndef KESTREL_DAEMON_DATA_PATHS_H
#define KESTREL_DAEMON_DATA_PATHS_H

#ifdef KESTREL_DEVICE_BUILD
#define KESTREL_DATA_PARENT "/data/vendor"
#else
#define KESTREL_DATA_PARENT "/data"
#endif
#define KESTREL_DATA_DIR KESTREL_DATA_PARENT "/sensor"

// The two files' names, and what a save appends to a name for the temporary
// file it writes before renaming it over the file.
#define KESTREL_CALIBRATION_FILE "sensors.dat"
#define KESTREL_FUSION_STATE_FILE "sensors_fusion.dat"
#define KESTREL_TEMPORARY_SUFFIX ".tmp"

// The directory whose entry a first start makes durable, the directory itself,
// the two files in it and their temporary files.
constexpr char kDataParentDir[] = KESTREL_DATA_PARENT;
constexpr char kDataDir[] = KESTREL_DATA_DIR;
constexpr char kCalibrationPath[] = KESTREL_DATA_DIR "/" KESTREL_CALIBRATION_FILE;
constexpr char kFusionStatePath[] = KESTREL_DATA_DIR "/" KESTREL_FUSION_STATE_FILE;
constexpr char kCalibrationTempPath[] =
    KESTREL_DATA_DIR "/" KESTREL_CALIBRATION_FILE KESTREL_TEMPORARY_SUFFIX;
constexpr char kFusionStateTempPath[] =
    KESTREL_DATA_DIR "/" KESTREL_FUSION_STATE_FILE KESTREL_TEMPORARY_SUFFIX;

#endif  // KESTREL_DAEMON_DATA_PATHS_H

// Where fusiond keeps its two files: the one setting the device build changes.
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

// The directory whose entry a first start makes durable, the directory itself
// and the two files in it.
constexpr char kDataParentDir[] = KESTREL_DATA_PARENT;
constexpr char kDataDir[] = KESTREL_DATA_DIR;
constexpr char kCalibrationPath[] = KESTREL_DATA_DIR "/sensors.dat";
constexpr char kFusionStatePath[] = KESTREL_DATA_DIR "/sensors_fusion.dat";

#endif  // KESTREL_DAEMON_DATA_PATHS_H

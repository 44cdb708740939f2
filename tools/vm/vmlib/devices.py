"""The scripted input devices of the scenarios: the still device, the decoys that
would show in every report word if picked, the hand-held tour."""


# The still device: accelerometer (1024 per g, tilted), magnetometer, a small
# gyroscope bias; decoys that would show in every report word if picked. Decoys
# of both kinds (a name that differs only in case, one with "sensors" as prefix)
# are created before "sensors" and after it, so that whichever order the
# directory lists the nodes in, one of each kind comes first.
STILL_AXES = [60, -120, 1015, 250, 600, 1100, 3, -2, 1]
DECOYS_BEFORE = [("Sensors", [-500, 400, 700, 2500, -2100, 3100, 40, 40, 40]),
                 ("sensors2", [300, 900, -400, -1800, 1300, -900, -30, 25, 60])]
DECOYS_AFTER = [("SENSORS", [900, -900, 100, 1200, 1700, -2600, 10, -50, 5]),
                ("sensors_aux", [-200, -700, -600, -900, -400, 2200, 70, -5, -20])]
# A hand-held tour the compass calibrates on (offsets found after about 14 s).
MOTION_ARGS = ["--motion", "tour", "--seed", "7", "--wobble", "5", "--gyro-scale", "0.072"]
MOTION_LINE_MS = 10


def sensor_args(main):
    args = []
    for name, axes in DECOYS_BEFORE:
        args += ["--hold", name, ",".join(map(str, axes))]
    args += main
    for name, axes in DECOYS_AFTER:
        args += ["--hold", name, ",".join(map(str, axes))]
    return args


def hold(axes):
    return ["--hold", "sensors", ",".join(map(str, axes))]

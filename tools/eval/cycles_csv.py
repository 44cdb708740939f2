"""The per-cycle export: one CSV file per recording and start condition,
NAME-CONDITION-cycles.csv, one line per 10 ms cycle, for a user's own
analysis and for --compare's overlays.

Its head is comment lines ("# "): what it is, the recording's attribution
(derived from ...), the units and that a missing value is "nan" (the errors
and the reference where the optical reference is lost; the field direction
without a reference). Then a header line naming the columns of COLUMNS.
"""

import numpy as np

import recording

# (column, what it is); the errors are fusiond's attitude against the
# reference (deg), the compass's angles minus the reference's (deg).
COLUMNS = (
    ("time_s", "time since the first sample, s"),
    ("movement", "1 where the recording flags movement"),
    ("scored", "1 where the cycle counts for the figures (movement with a reference)"),
    ("total_deg", "total attitude error, deg"),
    ("heading_deg", "heading part of the error, deg"),
    ("inclination_deg", "inclination part of the error, deg"),
    ("compass_azimuth_deg", "compass azimuth minus the reference's, deg"),
    ("compass_pitch_deg", "compass pitch minus the reference's, deg"),
    ("compass_roll_deg", "compass roll minus the reference's, deg"),
    ("accuracy", "accuracy class fusiond reported, 0-3"),
    ("offset_x", "magnetometer offset the compass used, counts (10 per uT)"),
    ("offset_y", ""),
    ("offset_z", ""),
    ("field_angle_deg", "field direction in the earth frame from its median, deg"),
    ("field_strength_percent", "field strength from its median, %"),
    ("disturbed", "1 where the disturbance indicator marks the cycle"),
    ("rotation_deg_s", "rotation rate |gyro|, deg/s (0.07 deg/s per count)"),
    ("acc_g", "|acc|, g (1024 counts per g)"),
    ("est_w", "fusiond's attitude, sensor to east-north-up, w x y z"),
    ("est_x", ""), ("est_y", ""), ("est_z", ""),
    ("ref_w", "the reference attitude, w x y z"),
    ("ref_x", ""), ("ref_y", ""), ("ref_z", ""),
)
FORMATS = {"time_s": "%.2f", "movement": "%d", "scored": "%d", "accuracy": "%d",
           "offset_x": "%d", "offset_y": "%d", "offset_z": "%d", "disturbed": "%d"}
QUAT_FORMAT = "%.6f"
DEFAULT_FORMAT = "%.3f"


def file_name(name, condition):
    return "%s-%s-cycles.csv" % (name, condition)


def motion(cycles):
    """(rotation rate in deg/s, |acc| in g) per cycle, from the counts fusiond got."""
    gyro = cycles.counts[:, 6:9] * recording.GYRO_DEG_S_PER_COUNT
    acc = cycles.counts[:, 0:3] / float(recording.ACCEL_COUNTS_PER_G)
    return np.linalg.norm(gyro, axis=1), np.linalg.norm(acc, axis=1)


def write(path, rec, t, cycles, scored, indicator, run, label):
    rate, acc = motion(cycles)
    values = {
        "time_s": t, "movement": cycles.movement, "scored": scored,
        "total_deg": run.errors["total"], "heading_deg": run.errors["heading"],
        "inclination_deg": run.errors["inclination"],
        "compass_azimuth_deg": run.compass_errors["azimuth"],
        "compass_pitch_deg": run.compass_errors["pitch"],
        "compass_roll_deg": run.compass_errors["roll"],
        "accuracy": run.accuracy, "field_angle_deg": indicator.angle_deg,
        "field_strength_percent": indicator.strength_percent,
        "disturbed": indicator.disturbed, "rotation_deg_s": rate, "acc_g": acc,
    }
    for i, axis in enumerate("xyz"):
        values["offset_" + axis] = run.offsets[:, i]
    for i, part in enumerate("wxyz"):
        values["est_" + part] = run.quat[:, i]
        values["ref_" + part] = cycles.quat[:, i]
    names = [c for c, _ in COLUMNS]
    table = np.column_stack([np.asarray(values[c], dtype=np.float64) for c in names])
    formats = [FORMATS.get(c, QUAT_FORMAT if c[:4] in ("est_", "ref_") else DEFAULT_FORMAT)
               for c in names]
    head = ["Per-cycle evaluation of %s, %s: fusiond's reports against the reference, "
            "one line per 10 ms cycle" % (rec.name, label)]
    if rec.attribution:
        head.append(rec.attribution + "; this file is derived from it.")
    head.append("Missing values are nan: the errors and the reference where the optical "
                "reference is lost, the field direction without a reference.")
    head += ["%s: %s" % (c, what) for c, what in COLUMNS if what]
    with open(path, "w", encoding="utf-8") as f:
        f.write("".join("# %s\n" % h for h in head))
        f.write(",".join(names) + "\n")
        np.savetxt(f, table, fmt=formats, delimiter=",")


def read_columns(path, wanted):
    """{column: array} of the wanted columns of a per-cycle file."""
    with open(path, encoding="utf-8") as f:
        for line in f:
            if not line.startswith("#"):
                header = line.strip().split(",")
                break
        else:
            raise ValueError("%s: no header line" % path)
        missing = [c for c in wanted if c not in header]
        if missing:
            raise ValueError("%s: no column %s" % (path, ", ".join(missing)))
        table = np.loadtxt(f, delimiter=",", ndmin=2,
                           usecols=[header.index(c) for c in wanted])
    return {c: table[:, i] for i, c in enumerate(wanted)}

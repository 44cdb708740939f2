"""Recordings of real sensor data turned into device-rig streams.

A recording (a BROAD trial in HDF5 or MATLAB 5 format, or a plain CSV file
of the layout below) holds accelerometer (m/s^2), gyroscope (rad/s) and
magnetometer (uT) samples at their own times, and optionally a reference
attitude and a movement flag. It becomes

- a stream for the device rig: one line per 10 ms cycle, "@MS" (the cycle's
  CLOCK_MONOTONIC stamp in ms) and the nine axis counts accel x y z, mag x y z,
  gyro x y z, the values linearly interpolated at the cycle's time and
  converted to the device's counts, rounded to the nearest count (ties to even)
  and clamped to int16;
- a truth file: per cycle "cycle time_ms w x y z movement", the reference
  attitude (sensor to east-north-up) interpolated the same way, "nan" where the
  optical reference is missing.

Cycle k lies k * 10 ms after the first sample and is stamped 1000 + 10 k ms.

CSV layout (for a user's own recordings): a header line naming the columns,
then one line per sample, comma separated:

    time_s,acc_x,acc_y,acc_z,gyr_x,gyr_y,gyr_z,mag_x,mag_y,mag_z[,quat_w,quat_x,quat_y,quat_z][,movement]

time_s strictly increasing seconds (any rate, need not be even), acc in m/s^2,
gyr in rad/s, mag in uT, all in the device's sensor axes; the optional quat_*
columns are the reference attitude (sensor to east-north-up, w first; empty or
nan where missing); the optional movement column is 0 or 1 (samples that count
for error figures; every sample counts when the column is absent). Lines
starting with '#' are comments; a comment "# attribution: TEXT" gives the
recording's source and licence, carried into everything made from it. The
file may start with a UTF-8 byte-order mark and end its lines with CRLF.

The samples must lie no more than a cycle apart: a larger spacing is a gap
that interpolation would fill with invented movement. A recording with a gap is
refused, naming the first; with gaps="split" it is evaluated as the parts
between its gaps (segments()). A recording whose samples are a median of more
than a cycle apart is refused whatever the choice: its time is most likely not
in seconds.
"""

import math
import os

import numpy as np

CYCLE_MS = 10  # the daemon's cycle
FIRST_STAMP_MS = 1000  # stamp of cycle 0
GRAVITY_MS2 = 9.8  # 1 g, as the fusion library takes it
ACCEL_COUNTS_PER_G = 1024
MAG_COUNTS_PER_UT = 10
GYRO_DEG_S_PER_COUNT = 0.07
DEG_PER_RAD = 57.29578
INT16_MIN = -32768
INT16_MAX = 32767
MIN_SAMPLES = 2
CYCLE_S = CYCLE_MS / 1000.0
SPACING_TOLERANCE_S = 1e-6  # times written to the microsecond
ATTRIBUTION_COMMENT = "# attribution:"
PART_SUFFIX = "-part"  # the parts of a recording split at its gaps: NAME-part1, ...
MAX_SPAN_S = 4 * 3600  # longest recording: 1.44 million cycles, a stream of about 70 MB
NUMBER_KINDS = "biuf"  # numpy kinds of bool, signed, unsigned and float
BROAD_FIELDS = ("imu_acc", "imu_gyr", "imu_mag", "opt_quat", "movement")
HDF5_SIGNATURE = b"\x89HDF\r\n\x1a\n"
MAT5_SIGNATURE = b"MATLAB 5.0 MAT-file"
TEXT_SNIFF_BYTES = 4096

# The sensors in stream column order, with their conversion to counts.
SENSORS = (
    ("acc", ACCEL_COUNTS_PER_G / GRAVITY_MS2),
    ("mag", float(MAG_COUNTS_PER_UT)),
    ("gyr", DEG_PER_RAD / GYRO_DEG_S_PER_COUNT),
)

CSV_IMU_COLUMNS = ("time_s", "acc_x", "acc_y", "acc_z", "gyr_x", "gyr_y", "gyr_z",
                   "mag_x", "mag_y", "mag_z")
CSV_QUAT_COLUMNS = ("quat_w", "quat_x", "quat_y", "quat_z")
CSV_MOVEMENT_COLUMN = "movement"

BROAD_ATTRIBUTION = (
    "Derived from BROAD (D. Laidig, M. Caruso, A. Cereatti, T. Seel, Data 6(7), 2021, "
    "doi:10.3390/data6070072), CC BY 4.0")

# BROAD's trials by number: the first part of the file name ("07_undisturbed_...").
BROAD_GROUPS = (("undisturbed", 1, 23), ("disturbed", 24, 39))
DATA_FOLDER = "broad"  # BROAD's trials within the shared data


def broad_group(rec):
    """"undisturbed" or "disturbed" for a BROAD trial named by its number, else None."""
    if rec.attribution != BROAD_ATTRIBUTION:
        return None
    number = rec.name.split("_", 1)[0]
    if not number.isdigit():
        return None
    for group, first, last in BROAD_GROUPS:
        if first <= int(number) <= last:
            return group
    return None


def data_folder():
    """The shared BROAD trials: $KESTREL_DATA/broad, else ../shared/data/broad
    beside the checkout."""
    base = os.environ.get("KESTREL_DATA") or os.path.join(
        os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "shared", "data")
    return os.path.normpath(os.path.join(base, DATA_FOLDER))


class RecordingError(Exception):
    """Input that cannot be used; the message names the file and the field."""


class Recording:
    """Samples at their own times: t (N, s), acc, gyr, mag (N x 3, SI units),
    quat (N x 4 or None), movement (N bool or None)."""

    def __init__(self, name, source, t, acc, gyr, mag, quat=None, movement=None,
                 attribution=None, places=None):
        self.name = name
        self.source = source
        self.t = t
        self.acc = acc
        self.gyr = gyr
        self.mag = mag
        self.quat = quat
        self.movement = movement
        self.attribution = attribution
        # Where each sample stands in its file, for messages: "line N" of a
        # CSV file, else "sample N" (from 1).
        self.places = places
        self.gaps = []  # indices of the samples that follow a gap
        self.start_s = 0.0  # of a part: where it starts in the whole recording
        self.part_of = None  # of a part: the whole recording's name


class Cycles:
    """The recording at the daemon's cycles."""

    def __init__(self, stamps_ms, counts, clamped, quat, movement):
        self.stamps_ms = stamps_ms  # (K,) int
        self.counts = counts  # (K, 9) int, stream column order
        self.clamped = clamped  # {"acc": n, "mag": n, "gyr": n} values clamped to int16
        self.quat = quat  # (K, 4) float, NaN rows where missing
        self.movement = movement  # (K,) bool


def _fail(path, field, what):
    raise RecordingError("%s: %s: %s" % (path, field, what))


def _numbers(path, field, values):
    """The values as float64; a field of strings, records or objects is refused
    rather than converted (numpy would turn b"1.5" into 1.5)."""
    a = np.asarray(values)
    if a.dtype.kind not in NUMBER_KINDS:
        _fail(path, field, "holds %s, expected numbers" % _type_name(a.dtype))
    return a.astype(np.float64)


def _type_name(dtype):
    if dtype.names:
        return "records (%s)" % ", ".join(dtype.names)
    return {"S": "text", "U": "text", "O": "objects", "V": "raw bytes",
            "M": "dates", "m": "time spans"}.get(dtype.kind, "values of type %s" % dtype)


def _finite_array(path, field, values, columns):
    a = _numbers(path, field, values)
    if a.ndim != 2 or a.shape[1] != columns:
        _fail(path, field, "expected N x %d values, found shape %s" % (columns, a.shape))
    return a


def _check_imu(path, field, a, n):
    if a.shape[0] != n:
        _fail(path, field, "%d rows where the other fields have %d (truncated?)" %
              (a.shape[0], n))
    bad = ~np.isfinite(a).all(axis=1)
    if bad.any():
        _fail(path, field, "value not finite in row %d" % int(np.argmax(bad)))


def _check_span(path, field, span_s):
    """A recording longer than MAX_SPAN_S would make millions of cycles (and
    gigabytes of stream) out of what is most likely a wrong rate or time unit."""
    if span_s > MAX_SPAN_S:
        _fail(path, field, "spans %.6g s, more than the limit of %d s (%d h)" % (
            span_s, MAX_SPAN_S, MAX_SPAN_S // 3600))


def _broad(path, fields, rate):
    """A BROAD trial from its fields (name -> array, None where missing) and
    its sampling rate: the same checks whichever file format held them."""
    missing = [f for f in BROAD_FIELDS if fields.get(f) is None]
    if rate is None:
        missing.append("sampling_rate")
    if missing:
        _fail(path, ", ".join(missing), "missing (a BROAD trial holds %s and sampling_rate)" %
              ", ".join(BROAD_FIELDS))
    rate = _numbers(path, "sampling_rate", rate)
    if rate.size != 1:
        _fail(path, "sampling_rate", "expected one number, found shape %s" % (rate.shape,))
    rate = float(rate.reshape(()))
    if not (math.isfinite(rate) and rate > 0):
        _fail(path, "sampling_rate", "must be a positive number of Hz, is %r" % rate)
    acc = _finite_array(path, "imu_acc", fields["imu_acc"], 3)
    n = acc.shape[0]
    if n < MIN_SAMPLES:
        _fail(path, "imu_acc", "%d samples, need at least %d" % (n, MIN_SAMPLES))
    _check_span(path, "sampling_rate", (n - 1) / rate)
    _check_imu(path, "imu_acc", acc, n)
    gyr = _finite_array(path, "imu_gyr", fields["imu_gyr"], 3)
    _check_imu(path, "imu_gyr", gyr, n)
    mag = _finite_array(path, "imu_mag", fields["imu_mag"], 3)
    _check_imu(path, "imu_mag", mag, n)
    quat = _finite_array(path, "opt_quat", fields["opt_quat"], 4)
    if quat.shape[0] != n:
        _fail(path, "opt_quat", "%d rows where imu_acc has %d (truncated?)" %
              (quat.shape[0], n))
    movement = np.asarray(fields["movement"])
    if movement.dtype.kind not in NUMBER_KINDS:
        _fail(path, "movement", "holds %s, expected flags" % _type_name(movement.dtype))
    if movement.ndim == 2 and 1 in movement.shape:
        movement = movement.reshape(-1)  # MATLAB stores a vector as a column or a row
    if movement.ndim != 1 or movement.shape[0] != n:
        _fail(path, "movement", "expected %d flags, found shape %s" % (n, movement.shape))
    if movement.dtype != np.bool_:
        if not np.isin(movement, (0, 1)).all():
            _fail(path, "movement", "flags must be 0 or 1")
        movement = movement.astype(bool)
    t = np.arange(n, dtype=np.float64) / rate
    name = os.path.splitext(os.path.basename(path))[0]
    return Recording(name, path, t, acc, gyr, mag, quat, movement, BROAD_ATTRIBUTION,
                     ["sample %d" % (i + 1) for i in range(n)])


def load_broad(path):
    """A BROAD trial in HDF5: the fields as datasets, sampling_rate as an attribute."""
    import h5py  # only BROAD input needs it

    try:
        f = h5py.File(path, "r")
    except (OSError, ValueError) as e:
        raise RecordingError("%s: not a readable HDF5 file (%s)" % (path, e)) from None
    with f:
        fields = {}
        for field in BROAD_FIELDS:
            if field not in f:
                continue
            if not isinstance(f[field], h5py.Dataset):
                _fail(path, field, "is a group, expected a dataset")
            try:
                fields[field] = f[field][()]
            except (OSError, ValueError, TypeError) as e:
                _fail(path, field, "cannot be read (%s)" % e)
        rate = f.attrs.get("sampling_rate")
    return _broad(path, fields, rate)


def load_mat(path):
    """A BROAD trial in MATLAB 5 format: the fields and sampling_rate as variables."""
    import scipy.io  # only .mat input needs it

    try:
        variables = scipy.io.loadmat(path, variable_names=BROAD_FIELDS + ("sampling_rate",))
    except Exception as e:  # noqa: BLE001 (scipy's reader fails on a damaged file in many ways)
        raise RecordingError("%s: not a readable MATLAB 5 file (%s: %s)" % (
            path, type(e).__name__, e)) from None
    return _broad(path, {f: variables.get(f) for f in BROAD_FIELDS},
                  variables.get("sampling_rate"))


def load_csv(path):
    """A recording in the CSV layout of this module's description."""
    try:
        with open(path, encoding="utf-8-sig") as f:
            lines = [(i + 1, line.strip()) for i, line in enumerate(f)]
    except (OSError, UnicodeDecodeError) as e:
        raise RecordingError("%s: cannot be read (%s)" % (path, e)) from None
    attribution = None
    for _, line in lines:
        if line.lower().startswith(ATTRIBUTION_COMMENT):
            attribution = line[len(ATTRIBUTION_COMMENT):].strip() or None
    lines = [(n, line) for n, line in lines if line and not line.startswith("#")]
    if not lines:
        _fail(path, "header", "missing (the file holds no lines)")
    if "," not in lines[0][1]:
        for separator, what in ((";", "';'"), ("\t", "tabs")):
            if separator in lines[0][1]:
                _fail(path, "header, line %d" % lines[0][0],
                      "columns separated by %s; this layout separates them by commas" % what)
    header = [c.strip() for c in lines[0][1].split(",")]
    for c in CSV_IMU_COLUMNS:
        if c not in header:
            _fail(path, c, "column missing from the header")
    has_quat = any(c in header for c in CSV_QUAT_COLUMNS)
    if has_quat:
        for c in CSV_QUAT_COLUMNS:
            if c not in header:
                _fail(path, c, "column missing (the quat_* columns come together)")
    known = set(CSV_IMU_COLUMNS) | set(CSV_QUAT_COLUMNS) | {CSV_MOVEMENT_COLUMN}
    for c in header:
        if c not in known:
            _fail(path, c, "unknown column")
    if len(set(header)) != len(header):
        _fail(path, "header", "a column is named twice")
    rows = []
    for number, line in lines[1:]:
        cells = [c.strip() for c in line.split(",")]
        if len(cells) != len(header):
            _fail(path, "line %d" % number,
                  "%d values where the header names %d (truncated?)" % (len(cells), len(header)))
        row = []
        for column, cell in zip(header, cells):
            optional = column in CSV_QUAT_COLUMNS
            if optional and cell == "":
                row.append(math.nan)
                continue
            try:
                v = float(cell)
            except ValueError:
                _fail(path, "%s, line %d" % (column, number), "not a number: %r" % cell)
            if not optional and not math.isfinite(v):
                _fail(path, "%s, line %d" % (column, number), "not finite: %r" % cell)
            if column == CSV_MOVEMENT_COLUMN and v not in (0.0, 1.0):
                _fail(path, "%s, line %d" % (column, number), "must be 0 or 1")
            row.append(v)
        rows.append(row)
    if len(rows) < MIN_SAMPLES:
        _fail(path, "time_s", "%d samples, need at least %d" % (len(rows), MIN_SAMPLES))
    a = np.array(rows, dtype=np.float64)
    places = ["line %d" % number for number, _ in lines[1:]]
    col = {c: a[:, header.index(c)] for c in header}
    t = col["time_s"]
    steps = np.diff(t)
    if (steps <= 0).any():
        i = int(np.argmax(steps <= 0))
        _fail(path, "time_s, " + places[i + 1], "not strictly increasing")
    t = t - t[0]
    _check_span(path, "time_s", t[-1])

    def triple(s):
        return np.column_stack([col[s + "_x"], col[s + "_y"], col[s + "_z"]])

    quat = np.column_stack([col[c] for c in CSV_QUAT_COLUMNS]) if has_quat else None
    movement = (col[CSV_MOVEMENT_COLUMN] != 0.0) if CSV_MOVEMENT_COLUMN in col else None
    name = os.path.splitext(os.path.basename(path))[0]
    return Recording(name, path, t, triple("acc"), triple("gyr"), triple("mag"), quat, movement,
                     attribution, places)


def load(path, gaps="refuse"):
    """A BROAD trial (HDF5 or MATLAB 5) or a CSV recording, told apart by the
    file's first bytes, else by its name; its spacing checked (gaps: "refuse"
    or "split", see the module's description)."""
    rec = _load(path)
    _check_spacing(rec, gaps)
    return rec


def _check_spacing(rec, gaps):
    field = "time_s" if rec.places[0].startswith("line") else "sampling_rate"
    steps = np.diff(rec.t)
    median = float(np.median(steps))
    if median > CYCLE_S + SPACING_TOLERANCE_S:
        _fail(rec.source, field, "the samples are a median %.6g s apart, more than the %d ms "
              "cycle: %d samples would make %d cycles (is the time in seconds?)" % (
                  median, CYCLE_MS, len(rec.t), len(cycle_times(rec.t[-1]))))
    rec.gaps = [int(i) + 1 for i in np.nonzero(steps > CYCLE_S + SPACING_TOLERANCE_S)[0]]
    if rec.gaps and gaps != "split":
        i = rec.gaps[0]
        _fail(rec.source, "%s, %s" % (field, rec.places[i]),
              "a gap of %.6g s after the sample before, more than the %d ms cycle (%d %s in "
              "all); the cycles in it would be invented: split the recording at its gaps "
              "(evaluate --split-gaps) or mend it" % (
                  steps[i - 1], CYCLE_MS, len(rec.gaps), "gap" if len(rec.gaps) == 1 else "gaps"))


def segments(rec):
    """The parts of a recording between its gaps, each from its own first
    sample, named NAME-part1, NAME-part2, ...; the recording itself when it has
    no gaps. A part of a single sample makes no cycles to score and is left out."""
    if not rec.gaps:
        return [rec]
    parts = []
    bounds = [0] + rec.gaps + [len(rec.t)]
    for number, (a, b) in enumerate(zip(bounds[:-1], bounds[1:]), 1):
        if b - a < MIN_SAMPLES:
            continue

        def cut(v):
            return None if v is None else v[a:b]

        part = Recording("%s%s%d" % (rec.name, PART_SUFFIX, number), rec.source,
                         rec.t[a:b] - rec.t[a], rec.acc[a:b], rec.gyr[a:b], rec.mag[a:b],
                         cut(rec.quat), cut(rec.movement), rec.attribution, rec.places[a:b])
        part.start_s = float(rec.t[a])
        part.part_of = rec.name
        parts.append(part)
    return parts


def _load(path):
    try:
        with open(path, "rb") as f:
            head = f.read(TEXT_SNIFF_BYTES)
    except OSError as e:
        raise RecordingError("%s: cannot be read (%s)" % (path, e.strerror or e)) from None
    extension = os.path.splitext(path)[1].lower()
    if head.startswith(HDF5_SIGNATURE) or extension in (".hdf5", ".h5"):
        return load_broad(path)
    if head.startswith(MAT5_SIGNATURE) or extension == ".mat":
        return load_mat(path)
    if extension == ".csv" or _looks_like_text(head):
        return load_csv(path)
    raise RecordingError("%s: unknown file type: neither HDF5 nor MATLAB 5 (a BROAD trial) "
                         "nor CSV text (a recording in the layout of tools/eval/recording.py)" %
                         path)


def _looks_like_text(head):
    if b"\0" in head:
        return False
    try:
        head.decode("utf-8")
    except UnicodeDecodeError as e:
        return e.start >= len(head) - 3  # a character cut by the sniff's end
    return True


def cycle_times(t_last_s):
    """Times in s of the cycles k * 10 ms that lie within [0, t_last_s]."""
    # Integer microseconds avoid a cycle lost to rounding at the end.
    last_us = int(math.floor(t_last_s * 1e6 + 1e-3))
    count = last_us // (CYCLE_MS * 1000) + 1
    return np.arange(count, dtype=np.float64) * (CYCLE_MS / 1000.0)


def to_counts(values, per_unit):
    """Counts rounded to nearest (ties to even) and clamped to int16; and how many were clamped."""
    c = np.rint(values * per_unit)
    clamped = int(np.count_nonzero((c < INT16_MIN) | (c > INT16_MAX)))
    return np.clip(c, INT16_MIN, INT16_MAX).astype(np.int64), clamped


def interpolate_quat(t, quat, tc):
    """Component-wise linear interpolation between the two neighbouring samples
    (the second taken on the first's hemisphere), normalised; NaN when either
    neighbour is missing."""
    n = len(t)
    right = np.searchsorted(t, tc, side="right")
    right = np.clip(right, 1, n - 1)
    left = right - 1
    span = t[right] - t[left]
    frac = np.where(span > 0, (tc - t[left]) / span, 0.0)
    a = quat[left]
    b = quat[right]
    sign = np.where(np.sum(a * b, axis=1) < 0, -1.0, 1.0)
    q = a + (b * sign[:, None] - a) * frac[:, None]
    # Exactly on a sample: that sample alone.
    on_left = frac == 0.0
    q[on_left] = a[on_left]
    norm = np.linalg.norm(q, axis=1)
    with np.errstate(invalid="ignore", divide="ignore"):
        q = q / norm[:, None]
    q[~np.isfinite(q).all(axis=1)] = np.nan
    return q


def resample(rec):
    """The recording at 10 ms cycles starting at its first sample."""
    tc = cycle_times(rec.t[-1])
    columns = []
    clamped = {}
    for sensor, per_unit in SENSORS:
        values = getattr(rec, sensor)
        interp = np.column_stack([np.interp(tc, rec.t, values[:, i]) for i in range(3)])
        counts, clamped[sensor] = to_counts(interp, per_unit)
        columns.append(counts)
    counts = np.hstack(columns)
    if rec.quat is not None:
        quat = interpolate_quat(rec.t, rec.quat, tc)
    else:
        quat = np.full((len(tc), 4), np.nan)
    if rec.movement is not None:
        # The flag of the nearer sample.
        nearest = np.clip(np.rint(np.interp(tc, rec.t, np.arange(len(rec.t)))).astype(int), 0,
                          len(rec.t) - 1)
        movement = rec.movement[nearest].astype(bool)
    else:
        movement = np.ones(len(tc), dtype=bool)
    stamps = FIRST_STAMP_MS + CYCLE_MS * np.arange(len(tc), dtype=np.int64)
    return Cycles(stamps, counts, clamped, quat, movement)


def _header(rec, what):
    lines = ["# %s of %s, %d ms cycles from %d ms" % (what, os.path.basename(rec.source),
                                                     CYCLE_MS, FIRST_STAMP_MS)]
    if rec.attribution:
        lines.append("# " + rec.attribution)
    return "".join(line + "\n" for line in lines)


def write_stream(path, rec, cycles):
    with open(path, "w", encoding="utf-8") as f:
        f.write(_header(rec, "Device-rig stream"))
        f.write("# @ms accel x y z (1024/g), mag x y z (10/uT), gyro x y z (0.07 deg/s)\n")
        for stamp, row in zip(cycles.stamps_ms, cycles.counts):
            f.write("@%d %s\n" % (stamp, " ".join(str(int(v)) for v in row)))


def write_truth(path, rec, cycles):
    with open(path, "w", encoding="utf-8") as f:
        f.write(_header(rec, "Reference attitude (sensor to east-north-up)"))
        f.write("# cycle time_ms w x y z movement\n")
        for k, (stamp, q, m) in enumerate(zip(cycles.stamps_ms, cycles.quat, cycles.movement)):
            f.write("%d %d %s %d\n" % (k, stamp, " ".join("%.9f" % v if math.isfinite(v)
                                                         else "nan" for v in q), int(m)))


def read_truth(path):
    """(stamps_ms, quat K x 4, movement K bool) of a truth file."""
    stamps, quats, moves = [], [], []
    with open(path, encoding="utf-8") as f:
        for number, line in enumerate(f, 1):
            if not line.strip() or line.startswith("#"):
                continue
            cells = line.split()
            if len(cells) != 7:
                _fail(path, "line %d" % number, "expected 7 values, found %d" % len(cells))
            try:
                stamps.append(int(cells[1]))
                quats.append([float(c) for c in cells[2:6]])
                moves.append(int(cells[6]) != 0)
            except ValueError:
                _fail(path, "line %d" % number, "not a number")
    return np.array(stamps), np.array(quats).reshape(-1, 4), np.array(moves, dtype=bool)

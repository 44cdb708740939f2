"""The report records vm_report keeps, and the report words the daemon's defaults
give."""
import os
import struct
import sys

from .failure import Failure

# The daemon's defaults are read from their home, data_files.h (tools/header_constants).
sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))))
from header_constants import calibration_defaults  # noqa: E402 (after the path it is found on)

DEFAULT_CALIBRATION = calibration_defaults()
REPORT_RECORD = struct.Struct("<q17i")  # vm_report: arrival ns, then the 17 words


def read_reports(data):
    if len(data) % REPORT_RECORD.size:
        raise Failure("reports.bin holds %d bytes, not whole records" % len(data))
    return [(r[0], list(r[1:])) for r in REPORT_RECORD.iter_unpack(data)]


def f32(x):
    return struct.unpack("<f", struct.pack("<f", x))[0]


def magnetic_word(raw, offset):
    """Report words 0-2: ((float)(raw - offset) / 10) * 1000, in single precision."""
    return int(f32(f32(f32(float(raw - offset)) / 10.0) * 1000.0))

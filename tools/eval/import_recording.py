"""Turns a recording into a device-rig stream and a truth file.

    tools/eval/import-recording RECORDING STREAM [TRUTH]

RECORDING is a BROAD trial (.hdf5 or .mat) or a CSV file (layout:
tools/eval/recording.py).
STREAM gets one "@MS" stamped line per 10 ms cycle, TRUTH the reference attitude
per cycle. A recording with a gap is refused (evaluate --split-gaps
evaluates its parts). Exit status 1 with a message naming
the file and field when the recording cannot be used, 2 for a wrong command line.
"""

import sys

import recording

USAGE = __doc__.split("\n\n")[1]


def main(argv):
    if len(argv) not in (2, 3):
        sys.stderr.write(USAGE + "\n")
        return 2
    try:
        rec = recording.load(argv[0])
        cycles = recording.resample(rec)
        recording.write_stream(argv[1], rec, cycles)
        if len(argv) == 3:
            recording.write_truth(argv[2], rec, cycles)
    except (recording.RecordingError, OSError) as e:
        sys.stderr.write("import-recording: %s\n" % e)
        return 1
    clamped = ", ".join("%s %d" % kv for kv in cycles.clamped.items() if kv[1])
    sys.stderr.write("import-recording: %s: %d samples -> %d cycles%s\n" % (
        rec.name, len(rec.t), len(cycles.stamps_ms),
        "; values clamped to int16: " + clamped if clamped else ""))
    return 0

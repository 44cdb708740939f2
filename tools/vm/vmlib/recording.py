"""The recorder scenario's stream, whose every value names its line, and the judge
of a recording against when the device wrote each line."""
import re

from .devices import DECOYS_AFTER, DECOYS_BEFORE, MOTION_LINE_MS
from .failure import Failure


# The recorder: a stream in which every axis value names its line (line k, axis a:
# (RECORD_OFFSETS[a] + k * RECORD_STEPS[a]) mod RECORD_MODULUS - 32768, a
# bijection for k below the prime modulus), so that every recorded value tells
# which line the device held when the value was read. The stream outlasts the
# recording (which starts about a second into it).
RECORD_SECONDS = 15
RECORD_STREAM_LINES = (RECORD_SECONDS + 15) * 1000 // MOTION_LINE_MS
RECORD_MODULUS = 65521  # the largest prime below 2^16: values span -32768..32752
RECORD_STEPS = [7919, 12829, 30011, 1009, 45887, 22013, 3511, 61331, 17389]
RECORD_OFFSETS = [0, 65520, 32768, 16000, 50000, 111, 40404, 25252, 9999]
RECORD_SAMPLES_PER_SECOND = 100
RECORD_PERIOD_MS = 10
# The recorder samples on a fixed grid and restarts it only after a delay longer
# than a period, so the stamps span (samples - 1) periods, more by what such
# delays added (a relative sleep of 10 ms would add the sample's own work and
# wake-up, about 1.3 ms per sample here), and less by the first sample's delay
# after the grid's origin (2 ms seen here, 14988 ms for 14990),
# at most a period (a later first sample restarts the grid after it), plus 1 ms
# of truncation.
RECORD_GRID_SLACK_MS = 300
RECORD_NO_DEVICE_STATUS = 3
NS_PER_MS = 1000000


def record_stream_lines(count):
    return [[(RECORD_OFFSETS[a] + k * RECORD_STEPS[a]) % RECORD_MODULUS - 32768
             for a in range(9)] for k in range(count)]


def judge_recording(played, written, text, samples):
    """Judges a recording of the played lines (lists of nine values) against
    when the device wrote them (written[k]: CLOCK_MONOTONIC ns before and after
    the write of line k). A correct recording has:

    - samples lines "@MS v1..v9", stamps strictly increasing;
    - every value is the value its axis had in some played line, and never a
      decoy's; the nine values of a sample come from one line, or the first
      axes from one line and the rest from the next when the device moved on
      between two of the nine axis queries (a torn sample, counted; Debian's
      kernel, built with voluntary preemption, runs the device's write of all
      nine values to its end, so no other mix can occur);
    - a fixed 10 ms grid: the stamps span (samples - 1) x 10 ms, a period and
      1 ms less at most, RECORD_GRID_SLACK_MS more at most;
    - per axis the played index never goes back: lines are seen in order, a line
      seen twice only by consecutive samples (a repeat), lines passed over
      (skips) only forwards;
    - the device's time: a sample is stamped (whole milliseconds, truncated)
      before it queries the axes and before the next sample's stamp, so no
      sample holds a line whose successor had been written wholly before its
      stamp (a stale line), nor one whose write began after the next sample's
      stamp (a line from the future). No tolerance: the real-time sampling
      shows only as repeats, skips and torn samples;
    - the recording ends before the stream does (else its held last line would
      hide repeats).

    Returns the figures; raises Failure naming the first sample that breaks a rule."""
    index = [{} for _ in range(9)]
    for k, line in enumerate(played):
        for a, v in enumerate(line):
            if v in index[a]:
                raise Failure("played value %d of axis %d is not unique" % (v, a))
            index[a][v] = k
    decoys = {tuple(axes): name for name, axes in DECOYS_BEFORE + DECOYS_AFTER}
    lines = [l for l in text.splitlines() if l.strip()]
    if len(lines) != samples:
        raise Failure("%d samples recorded, want %d" % (len(lines), samples))
    stamps, seen = [], []
    for n, line in enumerate(lines):
        words = line.split()
        if len(words) != 10 or not re.fullmatch(r"@-?\d+", words[0]):
            raise Failure("sample %d is not \"@MS v1..v9\": %r" % (n, line))
        values = tuple(int(w) for w in words[1:])
        if values in decoys:
            raise Failure("sample %d holds decoy \"%s\"'s values" % (n, decoys[values]))
        at = [index[a].get(v) for a, v in enumerate(values)]
        if None in at:
            a = at.index(None)
            raise Failure("sample %d: axis %d value %d was never played: %r" % (
                n, a, values[a], line))
        if max(at) - min(at) > 1 or at != sorted(at):
            raise Failure("sample %d mixes lines %s: %r" % (n, at, line))
        stamps.append(int(words[0][1:]))
        seen.append(at)
    for n in range(1, len(seen)):
        if stamps[n] <= stamps[n - 1]:
            raise Failure("stamp of sample %d (%d) not after %d" % (n, stamps[n], stamps[n - 1]))
        back = [a for a in range(9) if seen[n][a] < seen[n - 1][a]]
        if back:
            raise Failure("sample %d goes back from line %d to %d" % (
                n, seen[n - 1][back[0]], seen[n][back[0]]))
    span, grid = stamps[-1] - stamps[0], (len(stamps) - 1) * RECORD_PERIOD_MS
    low, high = grid - RECORD_PERIOD_MS - 1, grid + RECORD_GRID_SLACK_MS
    if not low <= span <= high:
        raise Failure("%d samples span %d ms, not %d to %d ms: no fixed %d ms grid" % (
            len(stamps), span, low, high, RECORD_PERIOD_MS))
    if max(seen[-1]) >= len(written) - 1:
        raise Failure("the recording reached line %d, the device wrote %d" % (
            max(seen[-1]), len(written)))
    ages = []  # how long the line a sample holds had been written at its stamp, ms
    for n, (t, at) in enumerate(zip(stamps, seen)):
        old, new = min(at), max(at)
        if written[old + 1][1] < t * NS_PER_MS:
            raise Failure("sample %d (@%d) holds line %d, which line %d had replaced at %.3f ms"
                          % (n, t, old, old + 1, written[old + 1][1] / NS_PER_MS))
        if n + 1 < len(stamps) and written[new][0] >= (stamps[n + 1] + 1) * NS_PER_MS:
            raise Failure("sample %d (@%d) holds line %d, written only at %.3f ms, after the "
                          "next sample (@%d)" % (n, t, new, written[new][0] / NS_PER_MS,
                                                 stamps[n + 1]))
        ages.append(t - written[old][1] / NS_PER_MS)
    first, last = min(seen[0]), max(seen[-1])
    covered = {k for at in seen for k in at}
    intervals = [b - a for a, b in zip(stamps, stamps[1:])]
    return {"samples": len(lines), "first": first, "last": last,
            "repeats": sum(seen[n] == seen[n - 1] for n in range(1, len(seen))),
            "skipped": (last - first + 1) - len(covered),
            "torn": sum(max(at) != min(at) for at in seen),
            "ages": ages, "intervals": intervals}

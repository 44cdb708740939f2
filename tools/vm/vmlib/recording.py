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
# The recorder's closing message counts the slots of its grid it was held up past.
RECORD_MISSED = re.compile(r"; (\d+) slots of 10 ms missed")
RECORD_NO_DEVICE_STATUS = 3
# The unplugged recording: the device goes away RECORD_REMOVE_MS after its first
# line, while the recorder would go on for RECORD_UNPLUG_LIMIT_SECONDS, long
# enough that a recorder which does not stop at the removal writes on past it.
RECORD_REMOVE_MS = 2000
RECORD_UNPLUG_LIMIT_SECONDS = 6
RECORD_DEVICE_GONE_STATUS = 5
NS_PER_MS = 1000000


def record_stream_lines(count):
    return [[(RECORD_OFFSETS[a] + k * RECORD_STEPS[a]) % RECORD_MODULUS - 32768
             for a in range(9)] for k in range(count)]


def read_device_times(text):
    """The device's note: "K START_NS END_NS" per line written, K from 0 in
    order, and after them "removed START_NS END_NS" if it was destroyed.
    Returns (written, removed or None); refuses anything else."""
    written, removed = [], None
    for n, line in enumerate(text.splitlines()):
        words = line.split()
        if len(words) != 3 or not all(re.fullmatch(r"\d+", w) for w in words[1:]) or \
                removed is not None or words[0] not in (str(len(written)), "removed"):
            raise Failure("the device's times, line %d: %r" % (n + 1, line))
        times = (int(words[1]), int(words[2]))
        if words[0] == "removed":
            removed = times
        else:
            written.append(times)
    return written, removed


def judge_recording(played, written, text, samples, removed=None, missed=None):
    """Judges a recording of the played lines (lists of nine values) against
    when the device wrote them (written[k]: CLOCK_MONOTONIC ns before and after
    the write of line k) and, if it was, when it was removed (removed: ns before
    and after its destruction), and the slots the recorder said it missed
    (missed, or None when it said nothing). Nothing here depends on how busy
    the host is: only on what the guest kernel guarantees. A correct recording has:

    - samples whole lines "@MS v1..v9" (the last one too ends in a newline);
    - the recorder's 10 ms grid from the first stamp: sample n is in slot
      (stamp - first stamp) // 10, each sample in a later slot than the one
      before (never two in one slot, as a recorder that catches up after a
      stall would take), and the slots passed over are the ones it said it
      missed (held up past them);
    - every value is the value its axis had in some played line, and never a
      decoy's. The nine values of a sample are nine queries, one axis at a
      time, while the device writes a line's nine values one after the other
      (Debian's kernel is built with voluntary preemption and uinput_write
      gives way after every event), so a sample can hold any mix of the lines
      current during its queries: an axis queried earlier may be newer than
      one queried later (the device was held up inside its write), but never
      by two lines or more, since the device writes every value of a line
      before the first of the next (a torn sample, counted);
    - per axis the played index never goes back: lines are seen in order, a line
      seen twice only by consecutive samples (a repeat), lines passed over
      (skips) only forwards;
    - the device's time: a sample is stamped (whole milliseconds, truncated)
      before it queries the axes and before the next sample's stamp, so no
      axis of a sample holds a line whose successor had been written wholly
      before its stamp (a stale line), nor one whose write began after the next
      sample's stamp (a line from the future). No tolerance: the real-time
      sampling shows only as repeats, skips and torn samples;
    - the recording ends before the stream does (else its held last line would
      hide repeats);
    - a removed device (before its stream ended): every sample taken before
      the removal ended. The destruction marks the device dead before it returns,
      and a query either completes before that or fails with ENODEV, after
      which the recorder stops without writing the sample; the sample's stamp
      is taken before its queries. So every stamp is before the removal's end
      (the one sample in flight may be stamped after its start) and no sample
      holds the last line the device wrote after the removal ended. How long
      before the removal the last sample was taken is a figure, not a rule: a
      busy host may hold the recorder up for any time.

    Returns the figures; raises Failure naming the first sample that breaks a rule."""
    index = [{} for _ in range(9)]
    for k, line in enumerate(played):
        for a, v in enumerate(line):
            if v in index[a]:
                raise Failure("played value %d of axis %d is not unique" % (v, a))
            index[a][v] = k
    decoys = {tuple(axes): name for name, axes in DECOYS_BEFORE + DECOYS_AFTER}
    lines = text.split("\n")
    if lines.pop() != "":
        raise Failure("the recording ends in a torn line: %r" % lines[-1])
    if len(lines) != samples:
        raise Failure("%d samples recorded, want %d" % (len(lines), samples))
    if not lines:
        raise Failure("no samples recorded")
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
        behind = [b for b in range(1, 9) if at[b] < max(at[:b]) - 1]
        if behind:
            raise Failure("sample %d mixes lines %s: axis %d two lines or more behind an axis "
                          "queried before it: %r" % (n, at, behind[0], line))
        stamps.append(int(words[0][1:]))
        seen.append(at)
    slots = [(t - stamps[0]) // RECORD_PERIOD_MS for t in stamps]
    for n in range(1, len(seen)):
        if slots[n] <= slots[n - 1]:
            raise Failure("sample %d (@%d) is not in a %d ms slot after sample %d's (@%d, from "
                          "@%d on)" % (n, stamps[n], RECORD_PERIOD_MS, n - 1, stamps[n - 1],
                                       stamps[0]))
        back = [a for a in range(9) if seen[n][a] < seen[n - 1][a]]
        if back:
            raise Failure("sample %d goes back from line %d to %d" % (
                n, seen[n - 1][back[0]], seen[n][back[0]]))
    passed_over = slots[-1] - (len(slots) - 1)
    if missed is not None and missed != passed_over:
        raise Failure("the recorder said it missed %d slots, its %d samples pass over %d" % (
            missed, len(slots), passed_over))
    if removed is None and max(seen[-1]) >= len(written) - 1:
        raise Failure("the recording reached line %d, the device wrote %d" % (
            max(seen[-1]), len(written)))
    if removed is not None:
        if len(written) >= len(played):
            raise Failure("the device was removed only after its stream ended")
        if max(seen[-1]) >= len(written):
            raise Failure("the recording reached line %d, the device wrote %d before its "
                          "removal" % (max(seen[-1]), len(written)))
        after = [n for n, t in enumerate(stamps) if t * NS_PER_MS >= removed[1]]
        if after:
            raise Failure("%d samples stamped after the device was removed (%.3f to %.3f ms), "
                          "the first sample %d (@%d): the device gave none of them" % (
                              len(after), removed[0] / NS_PER_MS, removed[1] / NS_PER_MS,
                              after[0], stamps[after[0]]))
    replaced = written[1:] + ([removed] if removed is not None else [])
    ages = []  # how long the line a sample holds had been written at its stamp, ms
    for n, (t, at) in enumerate(zip(stamps, seen)):
        old, new = min(at), max(at)
        if replaced[old][1] < t * NS_PER_MS:
            raise Failure("sample %d (@%d) holds line %d, which line %d had replaced at %.3f ms"
                          % (n, t, old, old + 1, replaced[old][1] / NS_PER_MS))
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
            "missed_slots": passed_over,
            "ages": ages, "intervals": intervals,
            "before_removal_ms": removed and removed[0] / NS_PER_MS - stamps[-1]}

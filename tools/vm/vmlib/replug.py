"""The replug scenario: fusiond started before any "sensors" device exists, one
plugged in among the decoys later, removed from the kernel while the daemon
polls it (UI_DEV_DESTROY: its node goes, its descriptor answers ENODEV), and a
new one created in its place. Judged by the reports, the daemon's log and the
node it holds at the end."""
import os
import re

from .devices import DECOYS_AFTER, DECOYS_BEFORE, STILL_AXES, hold, sensor_args
from .failure import Failure
from .images import dump
from .recording import read_device_times
from .reports import DEFAULT_CALIBRATION, magnetic_word, read_reports


REPLUG_ALONE_S = 2      # fusiond with no input device at all
REPLUG_FIRST_MS = 3000  # the first "sensors" goes away this long after it came
REPLUG_AFTER_S = 6      # the second one's time
REPLUG_JOB_S = REPLUG_ALONE_S + REPLUG_FIRST_MS // 1000 + REPLUG_AFTER_S + 2
# The second device holds another field, so that each report names its device.
SECOND_AXES = [60, -120, 1015, -400, 900, 700, 3, -2, 1]
# A sample read before the removal began is reported within a cycle; allow a
# late wake-up of a stalled host.
LAST_REPORT_AFTER_REMOVAL_S = 0.1
# The daemon looks for the device once every 100 cycles (about 1.2 s here); from
# the removal, the second device needs a tenth of a second to be made.
FOUND_AFTER_REMOVAL_S = 4.0
LOG_ORDER = ["couldn't find 'sensors' input device", "found 'sensors' input device",
             "lost 'sensors' input device", "found 'sensors' input device"]


def field_words(axes):
    return [magnetic_word(axes[3 + i], DEFAULT_CALIBRATION[i]) for i in range(3)]


def replug_scenario(machine, figures):
    m = machine
    d = m.run_dir("replug")
    data_img = os.path.join(d, "data.img")
    m.make_disk(data_img, "kdata")
    stream = os.path.join(d, "first.txt")
    with open(stream, "w") as f:
        # Two lines: one is a held device, which cannot be removed.
        f.write((" ".join(map(str, STILL_AXES)) + "\n") * 2)
    first = ["--times", "/io/out/first-written.txt", "--remove", str(REPLUG_FIRST_MS)] + \
        sensor_args(["--stream", "sensors", "first.txt"])
    io_img = m.io_disk(d, ["replug", str(REPLUG_ALONE_S), str(REPLUG_AFTER_S)] + first +
                       ["--"] + hold(SECOND_AXES), [stream])
    _, times = m.boot(d, data_img, io_img, REPLUG_JOB_S)
    reports = read_reports(dump(io_img, "/out/reports.bin", os.path.join(d, "reports.bin")))
    got = {f: dump(io_img, "/out/" + f, os.path.join(d, f)).decode(errors="replace")
           for f in ["fusiond.log", "first-written.txt", "input_nodes", "fusiond_fds"]}
    _, removed = read_device_times(got["first-written.txt"])
    if removed is None:
        raise Failure("the first device noted no removal")

    words = {"first": field_words(STILL_AXES), "second": field_words(SECOND_AXES)}
    for name, axes in DECOYS_BEFORE + DECOYS_AFTER:
        words[name] = field_words(axes)
    if len({tuple(w) for w in words.values()}) != len(words):
        raise Failure("the field words do not tell the devices apart")
    carried = []
    for k, (at, r) in enumerate(reports):
        names = [n for n, w in words.items() if w == r[0:3]]
        if names not in (["first"], ["second"]):
            raise Failure("report %d carries field words %s (%s)" % (
                k, r[0:3], names or "no device's"))
        carried.append((names[0], at))
    firsts = [at for n, at in carried if n == "first"]
    seconds = [at for n, at in carried if n == "second"]
    if not firsts or not seconds:
        raise Failure("%d reports of the first device, %d of the second" % (
            len(firsts), len(seconds)))
    if max(firsts) > min(seconds):
        raise Failure("a report of the first device after one of the second")
    late = (max(firsts) - removed[1]) / 1e9
    if late > LAST_REPORT_AFTER_REMOVAL_S:
        raise Failure("a report of the first device %.3f s after its removal ended" % late)
    found = (min(seconds) - removed[1]) / 1e9
    if found > FOUND_AFTER_REMOVAL_S:
        raise Failure("the second device reported first %.2f s after the removal" % found)

    # Each line once, in this order, and nothing else but the platform log's own.
    said = [line for line in LOG_ORDER if line in got["fusiond.log"]]
    at = [got["fusiond.log"].find(line) for line in LOG_ORDER[:3]]
    at.append(got["fusiond.log"].rfind(LOG_ORDER[3]))
    counts = [got["fusiond.log"].count(line) for line in LOG_ORDER[:3]]
    if said != LOG_ORDER or at != sorted(at) or counts != [1, 2, 1]:
        raise Failure("fusiond's log, want each of %s once in that order:\n%s" % (
            LOG_ORDER, got["fusiond.log"]))

    nodes = dict(line.split(" ", 1) for line in got["input_nodes"].splitlines() if " " in line)
    held = re.findall(r"/dev/input/(event\d+)", got["fusiond_fds"])
    if len(held) != 1 or nodes.get(held[0]) != "sensors":
        raise Failure("fusiond holds %s at the end; nodes: %s" % (held, nodes))
    summary = ("%d reports of the device plugged in after start, the last %.3f s %s its "
               "removal ended (at most %.1f s after); %d of the new one, the first %.2f s after "
               "the removal (at most %.0f s); fusiond holds %s" % (
                   len(firsts), abs(late), "before" if late < 0 else "after",
                   LAST_REPORT_AFTER_REMOVAL_S, len(seconds), found, FOUND_AFTER_REMOVAL_S,
                   held[0]))
    figures.append("replug boot %.1f s: %s" % (times["end"], summary))
    return summary

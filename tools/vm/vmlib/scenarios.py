"""The scenarios of `vm test`: what each boot must show, and the figures printed."""
import os
import re
import shutil
import statistics
import subprocess

from .commands import run
from .devices import (
    DECOYS_AFTER, DECOYS_BEFORE, MOTION_ARGS, MOTION_LINE_MS, STILL_AXES, hold, sensor_args)
from .failure import Failure
from .images import FILE_SYSTEMS, dump, fsck_clean, listing, stat_mode
from .data_view import DataView
from .crash_states import DEFAULT_SAVES, LONG_SAVES, CrashStatesScenario
from .power_loss import PowerLossScenario
from .recording import (
    RECORD_DEVICE_GONE_STATUS, RECORD_MISSED, RECORD_NO_DEVICE_STATUS, RECORD_REMOVE_MS,
    RECORD_SAMPLES_PER_SECOND, RECORD_SECONDS, RECORD_STREAM_LINES, RECORD_UNPLUG_LIMIT_SECONDS,
    judge_recording, read_device_times, record_stream_lines)
from .replug import replug_scenario
from .reports import DEFAULT_CALIBRATION, magnetic_word, read_reports
from .selinux_boot import selinux_scenario
from .shell_boot import shell_scenario
from .stall import longest_running_gap


STILL_SECONDS = 20
NOISY_SECONDS = 15
MOTION_SECONDS = 30
RESTART_SECONDS = 5
MAX_REPORT_GAP_S = 1.0  # of the time the machine could run (stall.py)
GUEST_INIT = re.compile(r"kestrel-vm: init at ([0-9.]+) s uptime")
DIR_MODE = 0o777   # the daemon's bits before the creation mask
FILE_MODE = 0o666
GUEST_UMASK = 0o022
SCENARIOS = ["first-start", "discovery", "rig-agreement", "timing", "calibration", "recorder",
             "replug", "power-loss", "crash-states", "shell", "selinux"]
STILL_SCENARIOS = SCENARIOS[:4]


def said_missed(log):
    """The slots the recorder's closing message says it missed."""
    said = RECORD_MISSED.search(log)
    if not said:
        raise Failure("the recorder did not say how many slots it missed: %s" % log.strip())
    return int(said.group(1))


class Scenarios(PowerLossScenario, CrashStatesScenario):
    def __init__(self, machine, rounds, in_place_rounds, seed, crash_saves=None,
                 crash_long=False):
        self.m = machine
        self.file_systems = sorted(FILE_SYSTEMS)
        self.crash_long = crash_long
        self.crash_saves = crash_saves or (LONG_SAVES if crash_long else DEFAULT_SAVES)
        self.rounds = rounds
        self.in_place_rounds = in_place_rounds
        self.seed = seed
        self.still = None
        self.still_times = None
        self.figures = []

    def daemon_boot(self, name, data_img, seconds, main_device, files=(), job="daemon"):
        d = os.path.dirname(data_img)
        io_img = self.m.io_disk(d, [job, str(seconds)] + sensor_args(main_device), files)
        text, times = self.m.boot(d, data_img, io_img, seconds)
        reports = read_reports(dump(io_img, "/out/reports.bin", os.path.join(d, "reports.bin")))
        got = {}
        for f in ["input_nodes", "fusiond.log", "fusiond_fds", "report.log", "sensors.log"]:
            got[f] = dump(io_img, "/out/" + f, os.path.join(d, f)).decode(errors="replace")
        self.figures.append("%s boot: init after %.2f s, job after %.2f s, %.1f s in all" % (
            name, times["init"], times["job"], times["end"]))
        refused = re.search(r"refused (\d+)", got["report.log"])
        if not refused or refused.group(1) != "0":
            raise Failure("the report device refused requests:\n" + got["report.log"])
        return reports, got, times

    def still_boot(self):
        """The one boot that first-start, discovery, rig-agreement and timing judge."""
        if self.still is None:
            try:
                d = self.m.run_dir("still")
                data_img = os.path.join(d, "data.img")
                self.m.make_disk(data_img, "kdata")
                reports, got, self.still_times = self.daemon_boot(
                    "still", data_img, STILL_SECONDS, hold(STILL_AXES))
                self.still = (d, data_img, reports, got)
            except (Failure, subprocess.CalledProcessError) as e:
                self.still = Failure("the still boot failed: %s" % e)
        if isinstance(self.still, Failure):
            raise self.still
        return self.still

    def data_view(self, fs, d, data_img):
        """What /data held after the boot in d (its job disk io.img)."""
        return DataView(fs, data_img, os.path.join(d, "io.img"), os.path.join(d, "view"))

    # (a)
    def first_start(self):
        """The still boot's /data on ext4, and a short boot's on f2fs."""
        found = []
        for fs in self.file_systems:
            if fs == "ext4":
                d, data_img, _, _ = self.still_boot()
            else:
                d = self.m.run_dir("first-start-" + fs)
                data_img = os.path.join(d, "data.img")
                self.m.make_disk(data_img, "kdata", fstype=fs)
                self.daemon_boot("first-start " + fs, data_img, RESTART_SECONDS,
                                 hold(STILL_AXES))
            self.judge_first_start(fs, d, self.data_view(fs, d, data_img))
            found.append(fs)
        return "on %s: directory %o, files %o under umask %03o; defaults written; %s" % (
            " and ".join(found), DIR_MODE & ~GUEST_UMASK, FILE_MODE & ~GUEST_UMASK, GUEST_UMASK,
            ", ".join(FILE_SYSTEMS[fs]["check_name"] for fs in found) + " clean")

    def judge_first_start(self, fs, d, view):
        clean, log = view.fsck()
        if not clean:
            raise Failure("%s after the first start on %s:\n%s" % (
                FILE_SYSTEMS[fs]["check_name"], fs, log))
        want = {"/sensor": ("directory", DIR_MODE & ~GUEST_UMASK),
                "/sensor/sensors.dat": ("regular", FILE_MODE & ~GUEST_UMASK),
                "/sensor/sensors_fusion.dat": ("regular", FILE_MODE & ~GUEST_UMASK)}
        for path, (kind, mode) in want.items():
            got = view.stat_mode(path)
            if got != (kind, mode):
                raise Failure("%s: %s: %s, want %s %o" % (
                    fs, path, "%s %o" % got if got else "missing", kind, mode))
        names = sorted(view.listing("/sensor"))
        if names != ["sensors.dat", "sensors_fusion.dat"]:
            raise Failure("%s: /data/sensor holds %s" % (fs, names))
        text = view.read("/sensor/sensors.dat", os.path.join(d, "sensors.dat"))
        if text != ("%d\n%d\n%d\n%d\n" % DEFAULT_CALIBRATION).encode():
            raise Failure("%s: sensors.dat holds %r" % (fs, text))
        state = view.read("/sensor/sensors_fusion.dat", os.path.join(d, "state.dat"))
        if state:
            raise Failure("%s: sensors_fusion.dat holds %d bytes before any save" % (
                fs, len(state)))

    # (b)
    def discovery(self):
        _, _, reports, got = self.still_boot()
        if not reports:
            raise Failure("no reports")
        devices = [("sensors", STILL_AXES)] + DECOYS_BEFORE + DECOYS_AFTER
        words = {n: [magnetic_word(a[3 + i], DEFAULT_CALIBRATION[i]) for i in range(3)]
                 for n, a in devices}
        if len({tuple(w) for w in words.values()}) != len(devices):
            raise Failure("decoy values do not tell the devices apart")
        for k, (_, r) in enumerate(reports):
            if r[0:3] != words["sensors"]:
                picked = [n for n, w in words.items() if w == r[0:3]]
                raise Failure("report %d carries field words %s (%s)" % (
                    k, r[0:3], picked or "no device's"))
        nodes = got["input_nodes"].split("\n")
        node = re.search(r"/dev/input/(event\d+)", got["fusiond_fds"])
        held = [line for line in nodes if node and line.split(" ")[0] == node.group(1)]
        if not held or held[0].split(" ", 1)[1] != "sensors":
            raise Failure("fusiond holds %s; nodes: %s" % (node and node.group(0), nodes))
        self.figures.append("/dev/input as the guest's readdir lists it: " + "; ".join(
            n for n in nodes if n))
        return "%d reports, all from \"sensors\" (%s) among %d nodes" % (
            len(reports), held[0].split(" ")[0], len([n for n in nodes if n]))

    def rig_reports(self, d, lines, calibration=None, keep=None):
        """The host rig's reports for a stream of the given lines; keep is a new
        directory the rig runs in and leaves (with its data/sensor)."""
        stream = os.path.join(d, "rig-stream.txt")
        with open(stream, "w") as f:
            f.write("".join(line + "\n" for line in lines))
        result = os.path.join(d, "rig-reports.txt")
        cmd = [os.path.join(self.m.host, "tools", "rig", "rig_runner")]
        if calibration:
            cmd += ["--calibration", calibration]
        if keep:
            os.makedirs(keep)
            cmd += ["--keep", keep]
        run(cmd + [stream, result], stderr=subprocess.DEVNULL)
        with open(result) as f:
            rig = [list(map(int, line.split()[:17])) for line in f]
        if len(rig) != len(lines):
            raise Failure("the rig gave %d reports for %d samples" % (len(rig), len(lines)))
        return rig

    # (c)
    def rig_agreement(self):
        d, _, reports, _ = self.still_boot()
        rig = self.rig_reports(d, [" ".join(map(str, STILL_AXES))] * len(reports))
        for k, ((_, vm), host) in enumerate(zip(reports, rig)):
            if vm != host:
                differ = [i for i in range(17) if vm[i] != host[i]]
                raise Failure("report %d differs in words %s: machine %s, rig %s" % (
                    k, differ, [vm[i] for i in differ], [host[i] for i in differ]))
        stepped = [self.lockstep_agreement("noisy still device", ["--motion", "still"],
                                           NOISY_SECONDS),
                   self.lockstep_agreement("hand-held tour", MOTION_ARGS, MOTION_SECONDS)]
        return "all 17 words of %d reports equal the host rig's; %s" % (
            len(reports), "; ".join(stepped))

    def lockstep_agreement(self, name, motion, seconds):
        """A generated stream moved on one line per report, so that cycle k reads
        line k here and in the rig. Words 6 to 14 (gravity, linear acceleration,
        attitude) depend on the time between samples: the fusion library
        integrates the gyroscope over the difference of the time stamps, and with
        noise or motion the integrated rate is not zero. The rig's clock moves
        10 ms per cycle, the machine's in real time, so only words 0 to 5 (field,
        angles), 15 (accuracy) and 16 must agree, and the calibration file the
        compass wrote; how far words 6 to 14 differ is printed."""
        d = self.m.run_dir(name.replace(" ", "-"))
        data_img = os.path.join(d, "data.img")
        self.m.make_disk(data_img, "kdata")
        stream = os.path.join(d, "stream.txt")
        lines = seconds * 1000 // MOTION_LINE_MS  # more than the reports: a cycle is > 10 ms
        run([os.path.join(self.m.host, "tools", "motion", "motion_gen")] + motion + [
            "--cycles", str(lines), stream])
        reports, _, _ = self.daemon_boot(name, data_img, seconds,
                                         ["--stream", "sensors", "stream.txt"], [stream],
                                         job="daemon-step")
        with open(stream) as f:
            stream_lines = [l.strip() for l in f if l.strip() and not l.startswith("#")]
        if len(reports) >= len(stream_lines):
            raise Failure("%d reports outran the %d-line stream" % (len(reports), lines))
        rig_dir = os.path.join(d, "rig")
        rig = self.rig_reports(d, stream_lines[:len(reports)], keep=rig_dir)
        timed = range(6, 15)
        spread = [0] * 17
        differing = 0
        for k, ((_, vm), host) in enumerate(zip(reports, rig)):
            for i in range(17):
                if vm[i] != host[i] and i not in timed:
                    raise Failure("%s: report %d differs in word %d: machine %d, rig %d" % (
                        name, k, i, vm[i], host[i]))
                spread[i] = max(spread[i], abs(vm[i] - host[i]))
            differing += vm != host
        with open(os.path.join(rig_dir, "data", "sensor", "sensors.dat"), "rb") as f:
            rig_file = f.read()
        machine_file = dump(data_img, "/sensor/sensors.dat", os.path.join(d, "sensors.dat"))
        if machine_file != rig_file:
            raise Failure("%s: sensors.dat holds %r, the rig's %r" % (
                name, machine_file, rig_file))
        self.figures.append(
            "%s, %d reports in lock-step: words 0-5, 15, 16 and sensors.dat (%s) equal the "
            "rig's; words 6-14 differ in %d reports, at most by %s (units of 1e-8)" % (
                name, len(reports), machine_file.decode().replace("\n", " ").strip(),
                differing, " ".join(str(spread[i]) for i in timed)))
        return "%s (%d reports): words 0-5, 15, 16 and sensors.dat equal" % (name, len(reports))

    # (f)
    def timing(self):
        """No gap between reports longer than MAX_REPORT_GAP_S of the time the
        machine could run: the host's own waits of the virtual CPU in the gap
        (the guest's clock runs on through them) are not the daemon's."""
        d, _, reports, _ = self.still_boot()
        arrivals = [t for t, _ in reports]
        gaps = [(b - a) / 1e9 for a, b in zip(arrivals, arrivals[1:])]
        if not gaps:
            raise Failure("fewer than two reports")
        rate = len(gaps) / ((arrivals[-1] - arrivals[0]) / 1e9)
        # The guest's clock against the host's: init's uptime and when the host saw it.
        with open(os.path.join(d, "console.log"), errors="replace") as f:
            init = GUEST_INIT.search(f.read())
        offset = self.still_times["init"] - float(init.group(1)) if init else 0.0
        waits = self.still_times["waits"]
        _, gap, ran = longest_running_gap(arrivals, waits, offset)
        self.figures.append(
            "report timing over %d reports: %.1f per second, median interval %.2f ms, "
            "worst %.2f ms; the host kept the machine waiting %.2f s in all" % (
                len(reports), rate, statistics.median(gaps) * 1e3, max(gaps) * 1e3,
                waits[-1][1] if waits else 0.0))
        if ran > MAX_REPORT_GAP_S:
            raise Failure("a gap of %.3f s between reports, %.3f s of it while the machine "
                          "could run" % (gap, ran))
        return "%.1f reports/s, median %.2f ms, worst %.2f ms" % (
            rate, statistics.median(gaps) * 1e3, max(gaps) * 1e3)

    # (d)
    def calibration(self):
        return "; ".join("%s: %s" % (fs, self.calibration_on(fs)) for fs in self.file_systems)

    def calibration_on(self, fs):
        suffix = "" if fs == "ext4" else "-" + fs
        d = self.m.run_dir("calibration" + suffix)
        data_img = os.path.join(d, "data.img")
        self.m.make_disk(data_img, "kdata", fstype=fs)
        stream = os.path.join(d, "motion.txt")
        run([os.path.join(self.m.host, "tools", "motion", "motion_gen")] + MOTION_ARGS + [
            "--cycles", str(MOTION_SECONDS * 1000 // MOTION_LINE_MS), stream])
        reports, _, _ = self.daemon_boot("motion " + fs, data_img, MOTION_SECONDS,
                                         ["--stream", "sensors", "motion.txt"], [stream])
        view = self.data_view(fs, d, data_img)
        clean, log = view.fsck()
        if not clean:
            raise Failure("%s after the motion:\n%s" % (FILE_SYSTEMS[fs]["check_name"], log))
        text = view.read("/sensor/sensors.dat", os.path.join(d, "sensors.dat")).decode()
        stored = tuple(int(v) for v in text.split())
        if len(stored) != 4 or text != "%d\n%d\n%d\n%d\n" % stored:
            raise Failure("sensors.dat holds %r" % text)
        if stored == DEFAULT_CALIBRATION or stored[3] < DEFAULT_CALIBRATION[3]:
            raise Failure("sensors.dat not rewritten with found offsets: %r" % (stored,))
        names = sorted(view.listing("/sensor"))
        if names != ["sensors.dat", "sensors_fusion.dat"]:
            raise Failure("/data/sensor holds %s" % names)
        found_at = next((k for k, (_, r) in enumerate(reports) if r[15] > 0), None)
        # The second start: the stored offsets correct the field from the first report on.
        d2 = self.m.run_dir("calibration-restart" + suffix)
        data2 = os.path.join(d2, "data.img")
        shutil.copy(data_img, data2)
        again, _, _ = self.daemon_boot("restart " + fs, data2, RESTART_SECONDS, hold(STILL_AXES))
        want = [magnetic_word(STILL_AXES[3 + i], stored[i]) for i in range(3)]
        if not again or again[0][1][0:3] != want:
            raise Failure("first report after the restart carries %s, want %s for offsets %s" % (
                again[0][1][0:3] if again else None, want, stored[:3]))
        # Every word of the restart equals the rig's, started from the same file.
        rig = self.rig_reports(d2, [" ".join(map(str, STILL_AXES))] * len(again),
                               os.path.join(d, "sensors.dat"))
        differ = [k for k, ((_, vm), host) in enumerate(zip(again, rig)) if vm != host]
        if differ:
            raise Failure("restart reports differ from the rig's from report %s" % differ[:1])
        return ("offsets %d %d %d at level %d stored (first accuracy after %d reports, %.1f s);"
                " restart reports them from its first report on" % (
                    stored + (found_at if found_at is not None else -1,
                              (reports[found_at][0] - reports[0][0]) / 1e9 if found_at else 0)))

    # (g)
    def recorder(self):
        """The shipped sensor_recorder among the decoys: first with no "sensors"
        device at all, then recording a stream of line-naming values onto ext4,
        then the same stream from a device that goes away while it records."""
        d = self.m.run_dir("recorder")
        data_img = os.path.join(d, "data.img")
        self.m.make_disk(data_img, "kdata")
        played = record_stream_lines(RECORD_STREAM_LINES)
        stream = os.path.join(d, "stream.txt")
        with open(stream, "w") as f:
            f.write("".join(" ".join(map(str, line)) + "\n" for line in played))
        decoys = sensor_args([])
        streaming = sensor_args(["--stream", "sensors", "stream.txt"])
        io_img = self.m.io_disk(
            d, ["record", str(RECORD_SECONDS), str(RECORD_UNPLUG_LIMIT_SECONDS)] + decoys +
            ["--", "--times", "/io/out/written.txt"] + streaming +
            ["--", "--times", "/io/out/unplug-written.txt", "--remove", str(RECORD_REMOVE_MS)] +
            streaming, [stream])
        _, times = self.m.boot(d, data_img, io_img,
                               RECORD_SECONDS + RECORD_UNPLUG_LIMIT_SECONDS + 5)
        got = {f: dump(io_img, "/out/" + f, os.path.join(d, f)).decode(errors="replace")
               for f in ["recorder-none.status", "recorder-none.log", "recorder.status",
                         "recorder.log", "written.txt", "unplugged.status", "unplugged.log",
                         "unplug-written.txt"]}
        # Both halves are judged, so that a recorder that takes a decoy shows in each.
        problems = []
        status = got["recorder-none.status"].strip()
        if status != str(RECORD_NO_DEVICE_STATUS) or \
                'no input device named "sensors"' not in got["recorder-none.log"]:
            problems.append("among the decoys alone the recorder exited %s: %s" % (
                status, got["recorder-none.log"].strip()))
        if stat_mode(data_img, "/none.stream") is not None:
            problems.append("the recorder with no device left /data/none.stream")
        if got["recorder.status"].strip() != "0":
            problems.append("the recorder exited %s: %s" % (got["recorder.status"].strip(),
                                                           got["recorder.log"].strip()))
        else:
            text = dump(data_img, "/recording.stream", os.path.join(d, "recording.stream"))
            try:
                written, removed = read_device_times(got["written.txt"])
                if removed is not None:
                    raise Failure("the device was removed")
                f = judge_recording(played, written, text.decode(),
                                    RECORD_SECONDS * RECORD_SAMPLES_PER_SECOND, None,
                                    said_missed(got["recorder.log"]))
            except Failure as e:
                problems.append("recording: %s" % e)
        gone = self.unplugged(d, data_img, played, got, problems)
        if problems:
            raise Failure("; ".join(problems))
        iv, ages = f["intervals"], f["ages"]
        summary = ("%d samples of lines %d to %d: %d repeated, %d lines skipped, %d torn, "
                   "%d slots missed; "
                   "a sample's line written %.2f ms before its stamp (median; %.2f to %.2f); "
                   "stamp intervals min %d, median %g, max %d ms, mean %.3f ms" % (
                       f["samples"], f["first"], f["last"], f["repeats"], f["skipped"],
                       f["torn"], f["missed_slots"], statistics.median(ages), min(ages), max(ages), min(iv),
                       statistics.median(iv), max(iv), sum(iv) / len(iv)))
        self.figures.append("recorder boot %.1f s: %s; %s" % (times["end"], summary, gone))
        return "no device: exit %s; %s; %s" % (status, summary, gone)

    def unplugged(self, d, data_img, played, got, problems):
        """The recording of a device that went away: the recorder exits with its
        own status and says how many samples it wrote, the file holds exactly
        those, whole, and none taken after the removal (judge_recording)."""
        status, log = got["unplugged.status"].strip(), got["unplugged.log"].strip()
        said = re.search(r"went away \(ENODEV\) after (\d+) samples; all \1 written", log)
        if status != str(RECORD_DEVICE_GONE_STATUS) or not said:
            problems.append("with the device removed %d ms in the recorder exited %s, want %d "
                            "and the samples it wrote: %s" % (
                                RECORD_REMOVE_MS, status, RECORD_DEVICE_GONE_STATUS, log))
        text = dump(data_img, "/unplugged.stream", os.path.join(d, "unplugged.stream"))
        try:
            written, removed = read_device_times(got["unplug-written.txt"])
            if removed is None:
                raise Failure("the device noted no removal")
            f = judge_recording(played, written, text.decode(),
                                int(said.group(1)) if said else len(text.splitlines()),
                                removed, said_missed(log))
        except Failure as e:
            problems.append("unplugged recording: %s" % e)
            return None
        return ("device removed %d ms in after line %d: exit %s, %d samples, the last of "
                "line %d stamped %.2f ms before the removal began (it took %.3f ms)" % (
                    RECORD_REMOVE_MS, len(written) - 1, status, f["samples"], f["last"],
                    f["before_removal_ms"], (removed[1] - removed[0]) / 1e6))

    def replug(self):
        return replug_scenario(self.m, self.figures)

    # (h)
    def shell(self):
        return "; ".join("%s: %s" % (fs, shell_scenario(self.m, fs)) for fs in self.file_systems)

    # (i)
    def selinux(self):
        return selinux_scenario(self.m)

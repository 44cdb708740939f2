"""Every crash state of a run of saves: the save loop's writes recorded below the
file system by dm-log-writes (a mark after each save that returned), the log
replayed on the host to every point the block layer may have made durable, and
each state mounted in the guest (the file system's own recovery) and judged:
every file one whole version, no acknowledged save missing, the file system's
check clean. Then the planted faults, each of which must be caught where the
file system lets it be.

The states are the log's prefixes. The target logs a write that completed
before a flush ahead of that flush, one not yet flushed at the next flush or
FUA (or when the device is removed), and a FUA write when it completes: so each
prefix is a state a power cut may leave (what was flushed, and some of what
completed since in the order it completed), the state before any write among
them. A state is judged against the marks before its next write: the strictest
of the acknowledgements it could have been cut at."""
import concurrent.futures
import os
import re
import shutil
import subprocess
import threading
import time

from .commands import run
from .failure import Failure
from .images import FILE_SYSTEMS, fsck_clean
from .log_writes import Log
from .processes import stop_all

LOG_HEADER = b"kestrel-log"        # the guest finds its log disk by these bytes
STATES_HEADER = b"kestrel-states"
LOG_MB = 256                       # the log of the long mode's saves fits
HEADER_BYTES = 1 << 20             # before the first state on the states disk
BLOCK = 4096                       # the base image is copied in blocks this big
SECTOR = 512
STOP_POLL_S = 0.1                  # while the runs beside the main thread wind down
RECORD_SECONDS = 60                # a logged run of saves, beyond the boot
STATE_SECONDS = 3                  # one state mounted, checked and unmounted
DEFAULT_SAVES = 1                  # pairs of saves after the first, in CI
DEFAULT_OPTIONS = "defaults"
LONG_SAVES = 20  # pairs of saves of the daemon's runs in the long mode
PLANTED_SAVES = 1
# The mount options that take away what covers for a save without its fsyncs
# (below); the long mode checks the daemon's save with them too.
UNCOVERED = {"ext4": "noauto_da_alloc", "f2fs": "noinline_data"}
# The faults (vm_saveloop's options): each on both file systems, with their
# default mount options or with those that take a file system's cover away,
# alone or beside a neighbour that calls sync() every 10 ms (another process's
# sync or the periodic commit landing inside the save). "must" says which runs
# must catch the fault (README: what each file system guarantees); CI runs
# those, the long mode every run, printing what each found.
PLANTED = [
    # ext4 writes a file's delayed data out when a rename replaces another file
    # (auto_da_alloc); f2fs keeps a file this small inside its inode, which the
    # checkpoint that the directory's fsync makes writes out with it.
    ("no fsync of the new file", ["--planted", "no-file-fsync"], DEFAULT_OPTIONS, "none", ()),
    ("no fsync of the new file", ["--planted", "no-file-fsync"], UNCOVERED, "none",
     ("ext4", "f2fs")),
    # The truncation and the new content reach the disk in the one commit (ext4)
    # or fsync (f2fs) that follows them, unless something else commits between.
    ("in place with O_TRUNC and fsyncs", ["--planted", "in-place-fsync"], DEFAULT_OPTIONS,
     "none", ()),
    ("in place with O_TRUNC and fsyncs", ["--planted", "in-place-fsync"], DEFAULT_OPTIONS,
     "sync", ("ext4", "f2fs")),
    ("no fsync of the directory", ["--planted", "no-dir-fsync"], DEFAULT_OPTIONS, "none",
     ("ext4", "f2fs")),
    ("in place without fsync", ["--in-place"], DEFAULT_OPTIONS, "none", ("ext4", "f2fs")),
]


def mount_options(options, fs):
    return options if isinstance(options, str) else options[fs]


def crash_states(log):
    """[(writes applied, entry index after them, acknowledgements)]: one state
    per prefix of the log's writes, judged by the marks before the next write.
    Acknowledgements are {"calibration": N, "state": N} of what had returned."""
    states, acked, applied, last = [], {}, 0, -1
    for e in log.entries:
        if e.writes():
            states.append((applied, last, dict(acked)))
            applied += 1
        elif e.mark is not None and e.mark != "dm-log-writes-end":
            found = re.match(r"(calibration|state)=(\d+)$", e.mark)
            if not found:
                raise Failure("log entry %d: unknown mark %r" % (e.index, e.mark))
            acked[found.group(1)] = int(found.group(2))
        last = e.index
    states.append((applied, last, dict(acked)))
    return states


def judge_state(acked, verdict):
    """What is wrong with one state: a list of problems (empty when none). A
    file nothing acknowledged yet may be missing or empty (the first start
    creates it empty); one acknowledged must hold that version or the next."""
    problems = []
    for kind in ("calibration", "state"):
        found = re.search(r"^%s: (.*)$" % kind, verdict, re.M)
        said = found.group(1) if found else "not judged (%s)" % verdict.strip()[:80]
        version = re.match(r"version (\d+)$", said)
        if kind not in acked:
            if version or "No such file" in said or said.startswith("BAD 0 bytes"):
                continue
            problems.append("%s file %s" % (kind, said))
        elif not version:
            problems.append("%s file %s (version %d acknowledged)" % (kind, said, acked[kind]))
        elif not acked[kind] <= int(version.group(1)) <= acked[kind] + 1:
            problems.append("%s file holds version %s, %d acknowledged" % (
                kind, version.group(1), acked[kind]))
    return problems


def nonzero_blocks(path):
    """[(offset, bytes)] of the blocks of an image that are not all zero."""
    blocks, zero = [], bytes(BLOCK)
    with open(path, "rb") as f:
        offset = 0
        while True:
            b = f.read(BLOCK)
            if not b:
                return blocks
            if b != zero[:len(b)]:
                blocks.append((offset, b))
            offset += len(b)


class CrashStatesScenario:
    """The crash-states scenario (a part of Scenarios)."""

    def logged_saves(self, d, fs, options, neighbour, saver, saves):
        """A boot that saves on fs through a dm-log-writes device: (base image,
        the image after the run, the log)."""
        base = os.path.join(d, "base.img")
        self.m.make_disk(base, "kdata", fstype=fs)
        data = os.path.join(d, "data.img")
        shutil.copy(base, data)
        log_img = os.path.join(d, "log.img")
        with open(log_img, "wb") as f:
            f.write(LOG_HEADER)
            f.truncate(LOG_MB << 20)
        io_img = self.m.io_disk(d, ["logsave", options, neighbour, str(saves + 1)] + saver)
        self.m.boot(d, data, io_img, RECORD_SECONDS, qemu_extra=[
            "-drive", "if=none,id=log,format=raw,file=" + log_img,
            "-device", "virtio-blk-device,drive=log"])
        size = os.path.getsize(data)
        log = Log(log_img, size)
        # The replayer is judged by the disk itself: the base with every logged
        # write is the image the run left.
        replayed = os.path.join(d, "replayed.img")
        shutil.copy(base, replayed)
        with open(replayed, "r+b") as f:
            log.apply(log.entries, f)
        if not filecmp_equal(replayed, data):
            raise Failure("%s: the base image with every write of the log differs from the "
                          "disk the run left" % d)
        os.remove(replayed)
        return base, data, log

    def check_states(self, d, fs, options, base, log, states):
        """Every state mounted in one guest boot and then checked on the host:
        {state number: problems}."""
        size = os.path.getsize(base)
        states_img = os.path.join(d, "states.img")
        blocks = nonzero_blocks(base)
        with open(states_img, "wb") as f:
            f.write(STATES_HEADER)
            f.truncate(HEADER_BYTES + len(states) * size)
            for k, (applied, _, _) in enumerate(states):
                at = HEADER_BYTES + k * size
                for offset, b in blocks:
                    f.seek(at + offset)
                    f.write(b)
                log.apply([e for e in log.entries if e.writes()][:applied], f, at)
        check_dir = os.path.join(d, "check")
        os.makedirs(check_dir)
        io_img = self.m.io_disk(check_dir, ["states", fs, options, str(len(states)),
                                            str(HEADER_BYTES // SECTOR), str(size // SECTOR)])
        self.m.boot(check_dir, states_img, io_img, STATE_SECONDS * len(states))
        out = os.path.join(check_dir, "out")
        subprocess.run(["debugfs", "-R", "rdump /out %s" % check_dir, io_img], check=True,
                       capture_output=True)
        found = {}
        state_img = os.path.join(check_dir, "state.img")
        for k, (_, _, acked) in enumerate(states):
            path = os.path.join(out, "state-%d.txt" % k)
            verdict = open(path, errors="replace").read() if os.path.exists(path) else ""
            problems = judge_state(acked, verdict)
            at = HEADER_BYTES + k * size
            if fs == "ext4":  # e2fsck reads a file system at an offset of its image
                clean, text = fsck_clean("%s?offset=%d" % (states_img, at), fs)
            else:
                run(["dd", "if=" + states_img, "of=" + state_img, "bs=1M", "status=none",
                     "skip=%d" % (at >> 20), "count=%d" % (size >> 20), "conv=sparse"])
                clean, text = fsck_clean(state_img, fs)
                os.remove(state_img)
            if not clean:
                problems.append("%s: %s" % (FILE_SYSTEMS[fs]["check_name"], " ".join(
                    line.strip() for line in text.splitlines() if "[Fail]" in line or
                    "FIXED" in line.upper())[:300] or text.strip().splitlines()[-1]))
            if problems:
                found[k] = problems
        if not found:
            os.remove(states_img)  # large; kept only when a state failed
        return found

    def run_saves(self, fs, options, neighbour, label, saver, saves, acknowledged_only=False):
        """Logs saves on fs and checks every crash state (or those after the
        first acknowledgement): (states, failures, the log's counts), failures
        as texts naming the state and the file."""
        if self.crash_stopping.is_set():
            raise Failure("stopped")
        d = self.m.run_dir("crash-states-%s-%s" % (fs, label))
        base, _, log = self.logged_saves(d, fs, options, neighbour, saver, saves)
        states = [s for s in crash_states(log) if s[2] or not acknowledged_only]
        found = self.check_states(d, fs, options, base, log, states)
        failures = ["the state after %d of %d writes (log entry %d; acknowledged %s): %s" % (
            states[k][0], states[-1][0], states[k][1],
            ", ".join("%s %d" % kv for kv in sorted(states[k][2].items())) or "nothing",
            "; ".join(p)) for k, p in sorted(found.items())]
        return states, failures, log.counts()

    def crash_states(self):
        """The daemon's saves on ext4 and f2fs, every crash state whole; then
        each planted fault caught where its file system lets it be. The long
        mode saves more, beside the syncing neighbour too, and runs every
        planted fault on every file system. The file systems' runs go on side
        by side, one machine each."""
        self.crash_stopping = threading.Event()
        pool = concurrent.futures.ThreadPoolExecutor(len(FILE_SYSTEMS))
        futures = [pool.submit(self.crash_states_on, fs) for fs in sorted(FILE_SYSTEMS)]
        try:
            results = [f.result() for f in futures]
        except BaseException:
            # A stop signal (or a failure) in this thread: the runs beside it
            # start nothing more, and every qemu they start ends at once.
            self.crash_stopping.set()
            while not all(f.done() for f in futures):
                stop_all()
                time.sleep(STOP_POLL_S)
            raise
        finally:
            pool.shutdown(wait=False)
        lines = [line for r in results for line in r["lines"]]
        self.figures += ["crash states: " + "; ".join(lines)] + [
            "crash states, planted " + p for r in results for p in r["planted"]]
        problems = [p for r in results for p in r["problems"]]
        if problems:
            raise Failure("; ".join(problems))
        return "; ".join(lines) + "; every planted fault caught where it must be"

    def crash_states_on(self, fs):
        """The runs of one file system: {"lines", "planted", "problems"}."""
        found = {"lines": [], "planted": [], "problems": []}
        runs = [(DEFAULT_OPTIONS, "none")] + ([(DEFAULT_OPTIONS, "sync"), (UNCOVERED[fs], "none")]
                                              if self.crash_long else [])
        for opts, neighbour in runs:
            label = "-".join(["daemon"] + ([] if opts == DEFAULT_OPTIONS else [opts]) + (
                [] if neighbour == "none" else [neighbour]))
            saves = self.crash_saves
            states, failures, counts = self.run_saves(fs, opts, neighbour, label, [], saves)
            summary = ("%s%s%s: %d crash states of %d saves (%d writes, %d flushes, %d FUA, "
                       "%d discards, %d marks)" % ((
                           fs, "" if opts == DEFAULT_OPTIONS else " -o " + opts,
                           "" if neighbour == "none" else " beside a syncing neighbour",
                           len(states), 2 * (saves + 1)) + counts))
            print("  %s, %s" % (summary, "%d damaged" % len(failures) if failures else "whole"),
                  flush=True)
            if failures:
                found["problems"].append("the daemon's save on %s: %s" % (fs, failures[0]))
            found["lines"].append(summary + (" whole" if not failures else " DAMAGED"))
        for name, saver, options, neighbour, must in PLANTED:
            if fs not in must and not self.crash_long:
                continue
            opts = mount_options(options, fs)
            label = "-".join([saver[-1].lstrip("-")] + (
                [] if opts == DEFAULT_OPTIONS else [opts]) + (
                [] if neighbour == "none" else [neighbour]))
            # Before the first acknowledgement a planted fault has nothing to lose.
            states, failures, _ = self.run_saves(fs, opts, neighbour, label, saver,
                                                 PLANTED_SAVES, acknowledged_only=True)
            where = "%s (-o %s%s)" % (fs, opts, "" if neighbour == "none" else
                                      ", syncing neighbour")
            result = ("%s on %s: %d of %d states caught, first %s" % (
                name, where, len(failures), len(states), failures[0]) if failures else
                "%s on %s: none of %d states caught" % (name, where, len(states)))
            print("  planted " + result, flush=True)
            found["planted"].append(result)
            if fs in must and not failures:
                found["problems"].append("planted %s on %s: not caught" % (name, where))
        return found


def filecmp_equal(a, b):
    with open(a, "rb") as fa, open(b, "rb") as fb:
        while True:
            x, y = fa.read(1 << 20), fb.read(1 << 20)
            if x != y:
                return False
            if not x:
                return True

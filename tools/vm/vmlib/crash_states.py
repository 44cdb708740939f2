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
import os
import re
import shutil
import subprocess

from .commands import run
from .failure import Failure
from .images import FILE_SYSTEMS, fsck_clean
from .log_writes import Log

LOG_HEADER = b"kestrel-log"        # the guest finds its log disk by these bytes
STATES_HEADER = b"kestrel-states"
LOG_MB = 256                       # the log of the long mode's saves fits
HEADER_BYTES = 1 << 20             # before the first state on the states disk
BLOCK = 4096                       # the base image is copied in blocks this big
SECTOR = 512
RECORD_SECONDS = 60                # a logged run of saves, beyond the boot
STATE_SECONDS = 3                  # one state mounted, checked and unmounted
DEFAULT_SAVES = 2                  # pairs of saves after the first, in CI
DEFAULT_OPTIONS = "defaults"
# The faults (vm_saveloop's options), each on both file systems with their
# default mount options and, where those cover for it, with the options that
# take that cover away; "must" says which runs must catch it (README: what each
# file system guarantees). Runs that need not catch it print what they found.
PLANTED = [
    ("no fsync of the new file", ["--planted", "no-file-fsync"], DEFAULT_OPTIONS, ()),
    # ext4 writes a file's delayed data out when a rename replaces another file
    # (auto_da_alloc); f2fs keeps a file this small inside its inode, which the
    # checkpoint that the directory's fsync makes writes out with it.
    ("no fsync of the new file", ["--planted", "no-file-fsync"],
     {"ext4": "noauto_da_alloc", "f2fs": "noinline_data"}, ("ext4", "f2fs")),
    ("in place with O_TRUNC and fsyncs", ["--planted", "in-place-fsync"], DEFAULT_OPTIONS,
     ("ext4", "f2fs")),
    ("no fsync of the directory", ["--planted", "no-dir-fsync"], DEFAULT_OPTIONS,
     ("ext4", "f2fs")),
    ("in place without fsync", ["--in-place"], DEFAULT_OPTIONS, ("ext4", "f2fs")),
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

    def logged_saves(self, d, fs, options, saver, saves):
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
        io_img = self.m.io_disk(d, ["logsave", options, str(saves + 1)] + saver)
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

    def run_saves(self, fs, options, label, saver, saves):
        """Logs saves on fs and checks every crash state: (states, failures,
        the log's counts), failures as texts naming the state and the file."""
        d = self.m.run_dir("crash-states-%s-%s" % (fs, label))
        base, _, log = self.logged_saves(d, fs, options, saver, saves)
        states = crash_states(log)
        found = self.check_states(d, fs, options, base, log, states)
        failures = ["state %d of %d (after %d of %d writes, log entry %d; acknowledged %s): %s" % (
            k, len(states), states[k][0], states[-1][0], states[k][1],
            ", ".join("%s %d" % kv for kv in sorted(states[k][2].items())) or "nothing",
            "; ".join(p)) for k, p in sorted(found.items())]
        return states, failures, log.counts()

    def crash_states(self):
        """The daemon's saves on ext4 and f2fs, every crash state whole; then
        each planted fault caught where its file system lets it be."""
        lines = []
        for fs in sorted(FILE_SYSTEMS):
            states, failures, counts = self.run_saves(fs, DEFAULT_OPTIONS, "daemon", [],
                                                      self.crash_saves)
            summary = ("%s: %d crash states of %d saves (%d writes, %d flushes, %d FUA, "
                       "%d discards, %d marks)" % ((fs, len(states), 2 * (self.crash_saves + 1))
                                                   + counts))
            print("  " + summary, flush=True)
            if failures:
                raise Failure("the daemon's save on %s: %s" % (fs, failures[0]))
            lines.append(summary + " whole")
        missed = []
        for name, saver, options, must in PLANTED:
            for fs in sorted(FILE_SYSTEMS):
                opts = mount_options(options, fs)
                label = saver[-1].lstrip("-") + ("" if opts == DEFAULT_OPTIONS else "-" + opts)
                states, failures, _ = self.run_saves(fs, opts, label, saver, 1)
                where = "%s (-o %s)" % (fs, opts)
                result = ("%s on %s: %d of %d states caught, first %s" % (
                    name, where, len(failures), len(states), failures[0]) if failures else
                    "%s on %s: none of %d states caught" % (name, where, len(states)))
                print("  planted " + result, flush=True)
                self.figures.append("crash states, planted " + result)
                if fs in must and not failures:
                    missed.append("%s on %s" % (name, where))
        self.figures.append("crash states: " + "; ".join(lines))
        if missed:
            raise Failure("planted faults not caught: " + "; ".join(missed))
        return "; ".join(lines) + "; every planted fault caught where it must be"


def filecmp_equal(a, b):
    with open(a, "rb") as fa, open(b, "rb") as fb:
        while True:
            x, y = fa.read(1 << 20), fb.read(1 << 20)
            if x != y:
                return False
            if not x:
                return True

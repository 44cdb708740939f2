"""Power cuts: their schedule, the guest's acknowledgements on the job disk, the
judge of what a cut left, and the scenario that cuts the real and the in-place
saves."""
import os
import random
import re

from .failure import Failure
from .images import FILE_SYSTEMS, dump, fsck_clean


# A power cut lands this long after the save loop's first durable versions: before
# and after ext4's first journal commit (every 5 s). An in-place save can only be
# caught damaged once a commit has recorded its truncation, so its cuts come later.
CUT_AFTER_S = (0.5, 12.0)
IN_PLACE_CUT_AFTER_S = (5.5, 12.0)
ACK_BYTES = 512  # vm_saveloop's acknowledgement record


def cut_delay(seed, in_place, k):
    """The moment of cut k (from 0) of one save variant, seconds after the save
    loop runs: drawn from the seed, the variant and k alone, so that a seed
    repeats every cut whatever the other counts of the run (a string seed is
    hashed the same way in every process)."""
    label = "in-place" if in_place else "replace"
    low, high = IN_PLACE_CUT_AFTER_S if in_place else CUT_AFTER_S
    return random.Random("%d %s %d" % (seed, label, k)).uniform(low, high)


def read_acks(text):
    """The save loop's acknowledgement record: {"first": F, "calibration": C,
    "state": S}, the highest versions whose saves had returned."""
    found = re.match(r"first (\d+) calibration (\d+) state (\d+) *\n", text)
    if not found:
        raise Failure("no acknowledgement record: %r" % text[:ACK_BYTES])
    return dict(zip(("first", "calibration", "state"), map(int, found.groups())))


def judge_versions(acks, versions):
    """What a cut left, against what the guest had acknowledged on disk before
    it: (problems, lost). A file must hold a version that was being written
    (first..acknowledged + 1: a save may have returned just before its
    acknowledgement) and none older than the acknowledged one."""
    problems, lost = [], []
    for kind, n in sorted(versions.items()):
        acked = acks[kind]
        if n > acked + 1 or n < acks["first"]:
            problems.append("%s version %d was never being written (%d..%d)" % (
                kind, n, acks["first"], acked + 1))
        elif n < acked:
            lost.append("%s %d after %d was saved" % (kind, n, acked))
    return problems, lost


class PowerLossScenario:
    """The power-loss scenario (a part of Scenarios)."""

    # (e)
    def power_cut_round(self, data_img, d, in_place, delay, fs="ext4"):
        job = ["saveloop"] + (["--in-place"] if in_place else [])
        acks_file = os.path.join(d, "acks")
        with open(acks_file, "w") as f:  # its blocks allocated: spaces, not a hole
            f.write(" " * (ACK_BYTES - 1) + "\n")
        io_img = self.m.io_disk(d, job, [acks_file])
        running = {}

        def cut(text, now):
            if "running" not in running and "vm_saveloop: running" in text:
                running["running"] = now
            return "running" in running and now >= running["running"] + delay

        text, times = self.m.boot(d, data_img, io_img, CUT_AFTER_S[1] + 5, cut)
        if "cut" not in times:
            raise Failure("the save loop ended before the cut: " + text[-500:])
        acks = read_acks(dump(io_img, "/acks", os.path.join(d, "acks-after-cut")).decode(
            errors="replace"))
        # The next boot replays the journal, judges the files, unmounts cleanly.
        check_dir = os.path.join(d, "check")
        os.makedirs(check_dir)
        check_io = self.m.io_disk(check_dir, ["check"])
        self.m.boot(check_dir, data_img, check_io, 10)
        verdict = dump(check_io, "/out/check.txt", os.path.join(check_dir, "check.txt")).decode()
        clean, log = fsck_clean(data_img, fs)
        problems = [] if clean else ["%s: %s" % (FILE_SYSTEMS[fs]["check_name"],
                                                 log.strip().splitlines()[-1])]
        versions = {}
        for kind in ("calibration", "state"):
            found = re.search(r"^%s: (.*)$" % kind, verdict, re.M)
            if not found or not found.group(1).startswith("version "):
                problems.append("%s %s" % (kind, found.group(1) if found else "not judged"))
                continue
            versions[kind] = int(found.group(1).split()[1])
        bad, lost = judge_versions(acks, versions)
        return {"delay": delay, "acks": acks, "versions": versions, "problems": problems + bad,
                "lost": lost, "entries": re.findall(r"^entry (.*)$", verdict, re.M)}

    def power_loss(self):
        """On each file system: cuts of the real save until the first that
        damages a file or loses an acknowledged save; then cuts of the in-place
        variant, each of which the judge must catch. The cuts of both file
        systems fall at the same moments."""
        outcomes = []
        for fs in self.file_systems:
            outcomes += ["%s %s" % (fs, o) for o in self.power_loss_on(fs)]
        summary = "; ".join(outcomes)
        self.figures.append("power loss: " + summary)
        return summary

    def power_loss_on(self, fs):
        outcomes = []
        for in_place, rounds in ((False, self.rounds), (True, self.in_place_rounds)):
            label = "in-place" if in_place else "replace"
            d0 = self.m.run_dir("power-loss-" + label + ("" if fs == "ext4" else "-" + fs))
            data_img = os.path.join(d0, "data.img")
            self.m.make_disk(data_img, "kdata", fstype=fs)
            caught = 0
            for k in range(rounds):
                d = os.path.join(d0, "round%d" % (k + 1))
                os.makedirs(d)
                r = self.power_cut_round(data_img, d, in_place, cut_delay(self.seed, in_place, k),
                                         fs)
                state = "; ".join(r["problems"]) or "whole: calibration %s, state %s" % (
                    r["versions"].get("calibration"), r["versions"].get("state"))
                print("  %s %s round %d: cut %.2f s after start (acknowledged calibration %d, "
                      "state %d): %s%s" % (
                          fs, label, k + 1, r["delay"], r["acks"]["calibration"],
                          r["acks"]["state"],
                          state, ("; acknowledged save lost: " + ", ".join(r["lost"]))
                          if r["lost"] else ""), flush=True)
                shown = r["problems"] or r["lost"]
                if not in_place and shown:
                    raise Failure("%s: power cut %d of %d (%s): %s" % (
                        fs, k + 1, rounds, "damaged" if r["problems"] else
                        "an acknowledged save lost", "; ".join(shown)))
                if in_place and not shown:
                    raise Failure("%s: the in-place save survived power cut %d of %d: the "
                                  "check did not catch it" % (fs, k + 1, rounds))
                caught += bool(shown)
                # The next round cuts the file system this round left.
            outcomes.append("%s: %d cuts, %d caught" % (label, rounds, caught))
        return outcomes

"""The emulated machine's script on the host, where no boot is needed: what it
refuses before it builds anything, its help, the power-loss schedule and
judge, the recording judge's reading of a device that goes away, and that no
qemu it started outlives it. What needs a boot is a
scenario of the script itself (tools/vm/vm test)."""

import contextlib
import importlib.machinery
import io
import importlib.util
import os
import re
import signal
import subprocess
import sys
import tempfile
import textwrap
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
VM = os.path.join(os.path.dirname(HERE), "vm")
EXIT_WAIT_S = 20  # for a process to be gone after its parent ended
POLL_S = 0.05


sys.path.insert(0, os.path.dirname(HERE))
sys.dont_write_bytecode = True  # nothing written into the checkout
from vmlib import cli, guest_image, machine, ownership, power_loss, recording, stall  # noqa: E402
from vmlib.failure import Failure  # noqa: E402
from vmlib.scenarios import Scenarios  # noqa: E402


def stub_path(directory):
    """A PATH whose first directory holds stand-ins for the programs that would
    reach a registry or boot a machine; each refuses whatever it is asked."""
    bin_dir = os.path.join(directory, "stubs")
    os.makedirs(bin_dir, exist_ok=True)
    for name in ("apt-get", "apt-cache", "dpkg-deb", "qemu-system-arm"):
        path = os.path.join(bin_dir, name)
        with open(path, "w") as f:
            f.write("#!/bin/sh\necho \"%s: not in this test\" >&2\nexit 97\n" % name)
        os.chmod(path, 0o755)
    return bin_dir + os.pathsep + os.environ["PATH"]


def run_vm(args, build_root):
    env = dict(os.environ, PATH=stub_path(build_root), PYTHONDONTWRITEBYTECODE="1")
    return subprocess.run([sys.executable, VM, "--build-root", build_root] + args, env=env,
                          capture_output=True, text=True, timeout=60)


def gone(pid):
    """True once pid has exited (a zombie counts: it holds nothing)."""
    try:
        with open("/proc/%d/stat" % pid) as f:
            return f.read().rsplit(")", 1)[1].split()[0] == "Z"
    except FileNotFoundError:
        return True


class RefusedBeforeBuilding(unittest.TestCase):
    def test_counts_that_would_cut_nothing(self):
        cases = [
            (["--rounds", "0", "--in-place-rounds", "0"], "--rounds"),
            (["--rounds", "0"], "--rounds"),
            (["--rounds", "-2"], "--rounds"),
            (["--in-place-rounds", "-1"], "--in-place-rounds"),
            (["--crash-saves", "0"], "--crash-saves"),
        ]
        with tempfile.TemporaryDirectory() as root:
            for args, option in cases:
                with self.subTest(args=args):
                    result = run_vm(["test"] + args + ["power-loss"], root)
                    self.assertEqual(result.returncode, 2, result.stdout + result.stderr)
                    self.assertIn("argument %s" % option, result.stderr)
                    self.assertNotIn("PASS", result.stdout)

    def test_counts_that_cut_the_real_save(self):
        args = cli.parse_args("", ["test", "--rounds", "1", "--in-place-rounds", "0"])
        self.assertEqual((args.rounds, args.in_place_rounds), (1, 0))

    def test_missing_build_trees_are_named_with_their_command(self):
        # (command, trees present, commands named, commands not named)
        cases = [
            ("test", [], ["tools/run-tests armv7", "tools/run-tests host"], []),
            ("test", ["armv7"], ["tools/run-tests host"], ["tools/run-tests armv7"]),
            ("test", ["host"], ["tools/run-tests armv7"], ["tools/run-tests host"]),
            ("shell", [], ["tools/run-tests armv7"], ["tools/run-tests host"]),
        ]
        for command, present, named, not_named in cases:
            with self.subTest(command=command, present=present), \
                    tempfile.TemporaryDirectory() as root:
                trees = {"armv7": guest_image.SHIPPED_PROGRAMS + guest_image.GUEST_PROGRAMS,
                         "host": cli.HOST_PROGRAMS}
                for tree in present:
                    for program in trees[tree]:
                        path = os.path.join(root, tree, program)
                        os.makedirs(os.path.dirname(path), exist_ok=True)
                        open(path, "w").close()
                result = run_vm([command], root)
                self.assertEqual(result.returncode, 1, result.stderr)
                self.assertNotIn("Traceback", result.stderr)
                self.assertNotIn("not in this test", result.stderr)  # nothing was fetched
                for text in named:
                    self.assertIn(text, result.stderr)
                for text in not_named:
                    self.assertNotIn(text, result.stderr)


HOLDER = textwrap.dedent("""
    import os, sys, time
    sys.path.insert(0, sys.argv[1])
    from vmlib import lock
    held = lock.take(sys.argv[2], ["test", "recorder"])
    print("held", flush=True)
    time.sleep(60)
""")


class OneRunPerBuildRoot(unittest.TestCase):
    def test_a_second_run_is_refused_before_it_touches_anything(self):
        with tempfile.TemporaryDirectory() as root:
            vm_dir = os.path.join(root, "vm")
            holder = subprocess.Popen([sys.executable, "-c", HOLDER, os.path.dirname(HERE),
                                       vm_dir], stdout=subprocess.PIPE, text=True)
            try:
                self.assertEqual(holder.stdout.readline().strip(), "held")
                for command in (["build"], ["test", "recorder"], ["shell"]):
                    with self.subTest(command=command):
                        result = run_vm(command, root)
                        self.assertEqual(result.returncode, 1, result.stderr)
                        self.assertEqual(len(result.stderr.splitlines()), 1, result.stderr)
                        self.assertRegex(result.stderr, r"^vm: %s is in use by pid %d \(vm test "
                                         r"recorder, since \d\d:\d\d:\d\d\); wait for it" % (
                                             re.escape(vm_dir), holder.pid))
                        self.assertEqual(sorted(os.listdir(vm_dir)), ["lock"])
            finally:
                holder.kill()
                holder.wait()
            result = run_vm(["build"], root)  # free again: on to what is missing
            self.assertIn("missing: build the armv7 tree first", result.stderr)


class ReportGaps(unittest.TestCase):
    """Reports every 10 ms but one gap of 1.5 s from 2.0 s on (guest time, the
    host's 0.5 s later); the host's polls every 20 ms note how long it had kept
    the virtual CPU waiting."""

    def test_the_host_waits_in_a_gap_are_not_the_daemons(self):
        ns = 1000000
        arrivals = [10 * k * ns for k in range(201)] + [3500 * ns + 10 * k * ns for k in range(50)]
        # (host waits: from, to (host s), "" or the longest gap the machine could run)
        cases = [
            ((2.5, 3.5), 0.5),     # the host held the machine 1 s of the gap
            ((2.9, 3.1), 1.3),     # only 0.2 s: the daemon's own
            ((0.5, 1.5), 1.5),     # a wait elsewhere excuses nothing here
            (None, 1.5),
        ]
        for held, ran in cases:
            with self.subTest(held=held):
                waits = [(t / 50, 0.0 if held is None else
                          min(max(t / 50 - held[0], 0.0), held[1] - held[0]))
                         for t in range(0, 300)]
                k, gap, left = stall.longest_running_gap(arrivals, waits, 0.5)
                self.assertEqual(k, 200)
                self.assertAlmostEqual(gap, 1.5)
                self.assertAlmostEqual(left, ran, delta=0.025)


class RunDirectories(unittest.TestCase):
    """A run directory holding an earlier run's image and log, and a user's image."""

    def test_only_what_the_script_made_is_removed_or_replaced(self):
        with tempfile.TemporaryDirectory() as root:
            m = machine.Machine(root)
            d = m.run_dir("shell")
            for name in ("data.img", "console.log"):
                with open(os.path.join(d, name), "w") as f:
                    f.write("an earlier run's\n")
            m.claim_made()
            with open(os.path.join(d, "mine.img"), "w") as f:
                f.write("a user's\n")
            self.assertEqual(m.run_dir("shell"), d)
            self.assertEqual(sorted(os.listdir(d)), [ownership.MADE, "mine.img"])
            with self.assertRaises(Failure) as caught:
                m.make_disk(os.path.join(d, "mine.img"), "kdata")
            self.assertIn("mine.img was not made by this script", str(caught.exception))
            with open(os.path.join(d, "mine.img")) as f:
                self.assertEqual(f.read(), "a user's\n")
            # An image named to the shell is kept even when a run made it.
            m.claim_made()
            ownership.claim(os.path.join(d, "data.img"))
            open(os.path.join(d, "data.img"), "w").close()
            m.run_dir("shell", [os.path.join(d, "data.img")])
            self.assertEqual(sorted(os.listdir(d)), [ownership.MADE, "data.img", "mine.img"])
            m.claim_made()
            self.assertEqual(ownership.made(d), {"data.img"})


class Help(unittest.TestCase):
    def test_help_has_every_command_with_its_options(self):
        result = subprocess.run([sys.executable, VM, "--help"], capture_output=True, text=True)
        self.assertEqual(result.returncode, 0)
        for line in ["vm [--build-root DIR] build",
                     "vm [--build-root DIR] test [--rounds N] [--in-place-rounds N] [--seed S] "
                     "[SCENARIO...]",
                     "vm [--build-root DIR] shell [--data IMAGE]"]:
            self.assertIn(line, result.stdout)
        for option in ["--rounds is the number of", "--in-place-rounds", "--seed S repeats"]:
            self.assertIn(option, result.stdout)


class FakeMachine:
    """Stands in for the machine in the power-loss loop: directories only."""

    def __init__(self, root):
        self.root = root

    def run_dir(self, name):
        d = os.path.join(self.root, name)
        os.makedirs(d)
        return d

    @staticmethod
    def make_disk(path, label, content_dir=None, fstype="ext4"):
        open(path, "w").close()


class PowerLossSchedule(unittest.TestCase):
    def cuts(self, seed, rounds, in_place_rounds, outcome):
        """The (variant, cut moment) of each round the loop runs, and the Failure
        it raised (or None). outcome(in_place, k) -> (damaged, lost)."""
        with tempfile.TemporaryDirectory() as root:
            scenarios = Scenarios(FakeMachine(root), rounds, in_place_rounds, seed)
            scenarios.file_systems = ["ext4"]
            seen = []

            def round_(data_img, d, in_place, delay, fs):
                damaged, lost = outcome(in_place, len([s for s in seen if s[0] == in_place]))
                seen.append((in_place, delay))
                return {"delay": delay, "acks": {"calibration": 1, "state": 1},
                        "versions": {}, "problems": ["damaged"] if damaged else [],
                        "lost": ["lost"] if lost else []}

            scenarios.power_cut_round = round_
            failure = None
            try:
                with contextlib.redirect_stdout(io.StringIO()):  # the loop's progress lines
                    scenarios.power_loss()
            except Failure as e:
                failure = e
            return seen, failure

    def test_one_seed_one_schedule(self):
        every_in_place_caught = lambda in_place, k: (False, in_place)  # noqa: E731
        first, _ = self.cuts(5, 3, 2, every_in_place_caught)
        again, _ = self.cuts(5, 3, 2, every_in_place_caught)
        fewer, _ = self.cuts(5, 1, 2, every_in_place_caught)
        other, _ = self.cuts(6, 3, 2, every_in_place_caught)
        self.assertEqual(first, again)
        in_place = [d for v, d in first if v]
        self.assertEqual(len(in_place), 2)
        self.assertEqual([d for v, d in fewer if v], in_place)  # whatever --rounds is
        self.assertEqual([d for v, d in fewer if not v], [d for v, d in first if not v][:1])
        self.assertNotEqual(first, other)
        for variant, delay in first + other:
            low, high = power_loss.IN_PLACE_CUT_AFTER_S if variant else power_loss.CUT_AFTER_S
            self.assertTrue(low <= delay <= high, (variant, delay))

    def test_the_loop_stops_at_the_first_round_that_shows_a_fault(self):
        # (rounds, in-place rounds, outcome, rounds run of each variant, failure names)
        cases = [
            (3, 2, lambda p, k: (False, p), (3, 2), None),
            (5, 2, lambda p, k: (False, not p and k == 1 or p), (2, 0), "power cut 2 of 5"),
            (5, 2, lambda p, k: (not p and k == 0, p), (1, 0), "power cut 1 of 5"),
            (2, 3, lambda p, k: (False, p and k != 1), (2, 2), "survived power cut 2 of 3"),
        ]
        for rounds, in_place_rounds, outcome, ran, named in cases:
            with self.subTest(rounds=rounds, in_place_rounds=in_place_rounds, named=named):
                seen, failure = self.cuts(1, rounds, in_place_rounds, outcome)
                self.assertEqual((len([s for s in seen if not s[0]]),
                                  len([s for s in seen if s[0]])), ran)
                if named is None:
                    self.assertIsNone(failure)
                else:
                    self.assertIn(named, str(failure))


class PowerLossJudge(unittest.TestCase):
    def test_versions_against_the_acknowledged_ones(self):
        record = "first 10 calibration 20 state 19".ljust(power_loss.ACK_BYTES - 1) + "\n"
        acks = power_loss.read_acks(record)
        self.assertEqual(acks, {"first": 10, "calibration": 20, "state": 19})
        # (calibration, state found, what the judge says: "" whole, or the kind named)
        cases = [
            ((20, 19), "", ""),
            ((21, 20), "", ""),      # saves that returned before their acknowledgement
            ((19, 19), "", "calibration 19 after 20"),
            ((20, 18), "", "state 18 after 19"),
            ((22, 19), "calibration version 22 was never", ""),
            ((20, 9), "state version 9 was never", ""),
        ]
        for (calibration, state), problem, lost in cases:
            with self.subTest(calibration=calibration, state=state):
                problems, losses = power_loss.judge_versions(
                    acks, {"calibration": calibration, "state": state})
                for said, want in ((problems, problem), (losses, lost)):
                    if want:
                        self.assertEqual(len(said), 1, said)
                        self.assertTrue(said[0].startswith(want), said)
                    else:
                        self.assertEqual(said, [])

    def test_a_record_that_was_never_written(self):
        with self.assertRaises(Failure):
            power_loss.read_acks(" " * (power_loss.ACK_BYTES - 1) + "\n")


MS = recording.NS_PER_MS


class RecordingJudge(unittest.TestCase):
    """A device of six lines, line k written at 10k ms (for 0.1 ms); three
    samples, by default stamped at 5, 15 and 35 ms (the recorder held up past
    the slot of 25 ms, which it says it missed), of lines 0, 1 and 3."""
    PLAYED = recording.record_stream_lines(6)
    WRITTEN = [(10 * k * MS, 10 * k * MS + MS // 10) for k in range(6)]

    def test_what_a_polled_device_can_give(self):
        # (stamps, each sample's line or the lines of its nine axes, slots the
        # recorder said it missed, "" or what the judge names)
        grid = [5, 15, 35]
        cases = [
            (grid, [0, 1, 3], 1, ""),
            (grid, [0, [1] * 3 + [2] * 6, 3], 1, ""),  # the device moved on between queries
            (grid, [0, [1] * 3 + [2] * 3 + [3] * 3, 3], 1, ""),  # two writes between them
            # The device held up inside its write of line 2, as seen under load
            # ("mixes lines [1148, 1148, 1148, 1148, 1147, ...]"): the first axes
            # queried newer than the later ones.
            (grid, [0, [2] * 4 + [1] * 5, 3], 1, ""),
            (grid, [0, [2] * 3 + [1] * 6, 3], 1, ""),
            (grid, [0, [1, 2] + [1] * 7, 3], 1, ""),
            (grid, [0, [3] + [1] * 8, 3], 1, "axis 1 two lines or more behind"),
            (grid, [0, [1] * 4 + [3] + [1] * 4, 3], 1, "axis 5 two lines or more behind"),
            (grid, [0, 1, 3], None, ""),  # a recorder that says nothing is not compared
            (grid, [0, 1, 3], 0, "said it missed 0 slots, its 3 samples pass over 1"),
            ([5, 15, 25], [0, 1, 2], 0, ""),
            ([5, 24, 25], [0, 2, 2], 0, ""),  # late, 1 ms apart, yet each in its own slot
            ([5, 14, 25], [0, 1, 2], 0, "sample 1 (@14) is not in a 10 ms slot after"),
            # Two samples in one slot after a stall (seen: "@19568" twice, and
            # 0 to 1 ms apart after a gap).
            ([5, 15, 15], [0, 1, 1], 0, "sample 2 (@15) is not in a 10 ms slot after"),
            ([5, 23, 24], [0, 2, 2], 0, "sample 2 (@24) is not in a 10 ms slot after"),
            ([5, 15, 14], [0, 1, 1], 0, "sample 2 (@14) is not in a 10 ms slot after"),
            (grid, [0, 1, 2], 1, "holds line 2, which line 3 had replaced"),  # stale
            (grid, [0, 1, [3] * 8 + [2]], 1, "holds line 2, which line 3 had replaced"),
            (grid, [2, 2, 3], 1, "holds line 2, written only at 20.000 ms, after"),  # future
            (grid, [0, [3] * 9, [2] * 9], 1, "goes back from line 3 to 2"),  # out of order
        ]
        for stamps, lines, missed, named in cases:
            with self.subTest(stamps=stamps, lines=lines, missed=missed):
                axes = [k if isinstance(k, list) else [k] * 9 for k in lines]
                text = "".join("@%d %s\n" % (t, " ".join(
                    str(self.PLAYED[k][a]) for a, k in enumerate(ks))) for t, ks in zip(stamps, axes))
                if named:
                    with self.assertRaises(Failure) as caught:
                        recording.judge_recording(self.PLAYED, self.WRITTEN, text, 3, None, missed)
                    self.assertIn(named, str(caught.exception))
                else:
                    f = recording.judge_recording(self.PLAYED, self.WRITTEN, text, 3, None, missed)
                    self.assertEqual(f["torn"], sum(max(a) != min(a) for a in axes))
                    self.assertEqual(f["missed_slots"], (stamps[-1] - stamps[0]) // 10 - 2)


class UnpluggedRecordingJudge(unittest.TestCase):
    """A device of six lines, line k written at 10k ms (for 0.1 ms), removed
    from 40 to 40.5 ms, before its line 4; a recording stamped as each line
    is written."""
    PLAYED = recording.record_stream_lines(6)
    WRITTEN = [(10 * k * MS, 10 * k * MS + MS // 10) for k in range(4)]
    REMOVED = (40 * MS, 40 * MS + MS // 2)

    def recording(self, samples):
        """samples: (stamp ms, line) pairs."""
        return "".join("@%d %s\n" % (t, " ".join(map(str, self.PLAYED[k]))) for t, k in samples)

    def test_every_sample_before_the_removal_ended(self):
        real = [(0, 0), (10, 1), (20, 2), (30, 3)]
        # (samples, their count said, removal, "" or what the judge names)
        cases = [
            (real, 4, self.REMOVED, ""),
            (real + [(40, 3)], 5, self.REMOVED, ""),  # in flight while it was removed
            (real + [(45, 3)], 5, self.REMOVED, "1 samples stamped after the device was removed"),
            (real + [(45, 3), (55, 3)], 6, self.REMOVED, "2 samples stamped after"),
            (real, 5, self.REMOVED, "4 samples recorded, want 5"),
            (real[:3], 3, self.REMOVED, ""),  # at most a period and a late wake-up before
        ]
        for samples, count, removed, named in cases:
            with self.subTest(samples=samples, count=count, removed=removed):
                text = self.recording(samples)
                if named:
                    with self.assertRaises(Failure) as caught:
                        recording.judge_recording(self.PLAYED, self.WRITTEN, text, count, removed)
                    self.assertIn(named, str(caught.exception))
                else:
                    f = recording.judge_recording(self.PLAYED, self.WRITTEN, text, count, removed)
                    self.assertEqual((f["samples"], f["last"]), (count, samples[-1][1]))

    def test_a_torn_last_line_and_a_removal_after_the_stream(self):
        text = self.recording([(5, 0), (15, 1), (25, 2), (35, 3)])
        cases = [
            (text[:-1], self.WRITTEN, "ends in a torn line"),
            (text[:-3], self.WRITTEN, "ends in a torn line"),
            (text, self.WRITTEN + [(40 * MS, 40 * MS + 1), (50 * MS, 50 * MS + 1)],
             "removed only after its stream ended"),
        ]
        for text, written, named in cases:
            with self.subTest(text=text[-20:], lines=len(written)):
                with self.assertRaises(Failure) as caught:
                    recording.judge_recording(self.PLAYED, written, text, 4, self.REMOVED)
                self.assertIn(named, str(caught.exception))

    def test_the_device_note(self):
        self.assertEqual(recording.read_device_times("0 1 2\n1 3 4\nremoved 5 6\n"),
                         ([(1, 2), (3, 4)], (5, 6)))
        self.assertEqual(recording.read_device_times("0 1 2\n"), ([(1, 2)], None))
        for text in ["1 1 2\n", "0 1 2\nremoved 5 6\n1 3 4\n", "0 1\n", "0 1 x\n",
                     "removed 5 6\nremoved 7 8\n", "gone 5 6\n"]:
            with self.subTest(text=text):
                with self.assertRaises(Failure):
                    recording.read_device_times(text)


CHILD = textwrap.dedent("""
    import os, sys
    sys.path.insert(0, os.path.dirname(sys.argv[1]))
    from vmlib import machine, processes

    class Machine(machine.Machine):
        def qemu_cmd(self, data_img, io_img, extra=()):  # the stand-in notes its pid, waits
            return ["sh", "-c", 'echo $$ > "$0"; exec sleep 600', sys.argv[2]]

    processes.install_stop_handlers()
    try:
        Machine(sys.argv[3]).boot(sys.argv[3], "data.img", "io.img", 600)
    except processes.Stopped as e:  # 128 + the signal once the boot's cleanup ended qemu
        sys.exit(1 if processes._live else 128 + e.signum)
""")


class NoQemuOutlivesTheScript(unittest.TestCase):
    def test_every_way_the_script_ends(self):
        for signum in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP, signal.SIGKILL):
            with self.subTest(signal=signum.name), tempfile.TemporaryDirectory() as d:
                pid_file = os.path.join(d, "qemu.pid")
                child = subprocess.Popen([sys.executable, "-c", CHILD, VM, pid_file, d],
                                         stderr=subprocess.PIPE, text=True)
                deadline = time.monotonic() + EXIT_WAIT_S
                while not (os.path.exists(pid_file) and open(pid_file).read().strip()):
                    if child.poll() is not None or time.monotonic() > deadline:
                        child.kill()
                        self.fail("the stand-in never started: %s" % child.communicate()[1])
                    time.sleep(POLL_S)
                qemu = int(open(pid_file).read())
                child.send_signal(signum)
                child.communicate(timeout=EXIT_WAIT_S)
                if signum != signal.SIGKILL:  # caught: the script itself ends qemu
                    self.assertEqual(child.returncode, 128 + signum)
                deadline = time.monotonic() + EXIT_WAIT_S
                while not gone(qemu) and time.monotonic() < deadline:
                    time.sleep(POLL_S)
                if not gone(qemu):
                    os.kill(qemu, signal.SIGKILL)
                    self.fail("qemu's stand-in outlived the script ended by %s" % signum.name)


if __name__ == "__main__":
    unittest.main()

"""The two shared BROAD trials: each .mat gives the same cycles as its .hdf5,
and the disturbance indicator marks where the magnet of trial 30 turns the
field (the daemon's largest heading step follows it) and almost nothing of the
undisturbed trial 07. The trials are found as the evaluation finds them
($KESTREL_DATA, else ../shared/data beside the checkout); without them these
tests are skipped, except under CI. fusiond runs in the rig (RIG_RUNNER)."""

import os
import sys
import tempfile
import types
import unittest

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
import disturbance  # noqa: E402
import metrics  # noqa: E402
import recording  # noqa: E402
import rig_run  # noqa: E402

TRIALS = ("07_undisturbed_fast_rotation_B", "30_disturbed_stationary_magnet_C")
FOLDER = recording.data_folder()
HAVE_DATA = all(os.path.exists(os.path.join(FOLDER, t + ".hdf5")) for t in TRIALS)
# Trial 30's magnet passes are brief: the daemon's heading takes the disturbed
# field when the turning slows, a step of 13 deg 0.2 s after the closest pass
# at 45.6 s that stays until the first rest.
MAGNET_STEP_DEG = 10.0
MARK_BEFORE_STEP_CYCLES = 30
UNDISTURBED_MARKED_PERCENT = 1.0
DISTURBED_MARKED_PERCENT = 5.0


def load(trial, extension=".hdf5"):
    return recording.load(os.path.join(FOLDER, trial + extension))


@unittest.skipUnless(HAVE_DATA or os.environ.get("CI"), "no shared BROAD trials in " + FOLDER)
class SharedTrials(unittest.TestCase):
    def test_each_mat_gives_the_cycles_of_its_hdf5(self):
        for trial in TRIALS:
            with self.subTest(trial):
                mat = recording.resample(load(trial, ".mat"))
                hdf = recording.resample(load(trial))
                for field in ("stamps_ms", "counts", "quat", "movement"):
                    np.testing.assert_array_equal(getattr(mat, field), getattr(hdf, field), field)

    @unittest.skipUnless(os.environ.get("RIG_RUNNER"), "RIG_RUNNER names the rig runner")
    def test_the_indicator_marks_where_the_magnet_turns_the_field(self):
        # (trial, most of the movement it may mark, whether the daemon's
        # largest heading step follows a marked cycle)
        cases = [(TRIALS[0], UNDISTURBED_MARKED_PERCENT, False),
                 (TRIALS[1], DISTURBED_MARKED_PERCENT, True)]
        for trial, most, follows in cases:
            with self.subTest(trial):
                rec = load(trial)
                cycles = recording.resample(rec)
                t = (cycles.stamps_ms - cycles.stamps_ms[0]) / 1000.0
                field = np.column_stack([np.interp(t, rec.t, rec.mag[:, i]) for i in range(3)])
                marked = disturbance.indicator(field, cycles.quat).disturbed
                share = 100.0 * np.mean(marked[cycles.movement])
                self.assertLess(share, most)
                if follows:
                    self.assertGreater(share, 0.0)
                    step = np.diff(self.stored_heading_error(rec, cycles))
                    k = int(np.nanargmax(step)) + 1
                    self.assertGreater(step[k - 1], MAGNET_STEP_DEG)
                    self.assertTrue(marked[k - MARK_BEFORE_STEP_CYCLES:k + 1].any(),
                                    "the heading step of %.1f deg at %.2f s follows no marked "
                                    "cycle" % (step[k - 1], t[k]))

    def stored_heading_error(self, rec, cycles):
        """The heading error of fusiond's run from a stored calibration, as the
        evaluation runs it."""
        runner = os.environ["RIG_RUNNER"]
        args = types.SimpleNamespace(build=os.path.dirname(os.path.dirname(os.path.dirname(
            runner))), arm=None)
        with tempfile.TemporaryDirectory() as d:
            stream = os.path.join(d, "stream")
            calibration = os.path.join(d, "sensors.dat")
            recording.write_stream(stream, rec, cycles)
            with open(calibration, "w", encoding="utf-8") as f:
                f.write("0\n0\n0\n%d\n" % rig_run.STORED_LEVEL)
            words = rig_run.run_fusiond(args, stream, calibration, os.path.join(d, "reports"))
        _, heading, _ = metrics.error_angles_deg(metrics.report_quaternions(words), cycles.quat)
        return heading


if __name__ == "__main__":
    unittest.main()

"""The error figures on hand-made attitudes with known errors, the report's
quaternion, the compass's angles of an attitude, and the convergence time."""

import math
import os
import sys
import unittest

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
import metrics  # noqa: E402
import scoring  # noqa: E402


def turn(axis, deg):
    """Rotation by deg about a unit axis, w first."""
    half = math.radians(deg) / 2
    axis = np.asarray(axis, dtype=float) / np.linalg.norm(axis)
    return np.concatenate([[math.cos(half)], math.sin(half) * axis])


# A reference attitude that is nowhere near identity, so that a product in the
# wrong order or frame shows.
REFERENCE = metrics.quat_multiply(turn([0, 0, 1], 130), metrics.quat_multiply(
    turn([1, 0, 0], 40), turn([0, 1, 0], -25)))


class ErrorAngles(unittest.TestCase):
    def test_known_errors_in_the_earth_frame(self):
        # (error rotation applied in the earth frame, total, heading, inclination)
        cases = [
            ("none", turn([0, 0, 1], 0), 0.0, 0.0, 0.0),
            ("heading 30", turn([0, 0, 1], 30), 30.0, 30.0, 0.0),
            ("heading -170", turn([0, 0, 1], -170), 170.0, 170.0, 0.0),
            ("tilt 20 about east", turn([1, 0, 0], 20), 20.0, 0.0, 20.0),
            ("tilt 12 about north", turn([0, 1, 0], -12), 12.0, 0.0, 12.0),
            ("heading 30 then tilt 20", metrics.quat_multiply(turn([0, 0, 1], 30),
                                                              turn([1, 0, 0], 20)),
             math.degrees(2 * math.acos(math.cos(math.radians(15)) * math.cos(math.radians(10)))),
             30.0, 20.0),
        ]
        for what, error, total, heading, inclination in cases:
            with self.subTest(what):
                est = metrics.quat_multiply(error, REFERENCE)
                for q in (est, -est):  # q and -q are the same attitude
                    got = metrics.error_angles_deg(q[None, :], REFERENCE[None, :])
                    np.testing.assert_allclose([g[0] for g in got], [total, heading, inclination],
                                               atol=1e-6)

    def test_missing_reference_gives_nan(self):
        total, heading, inclination = metrics.error_angles_deg(
            np.array([[1.0, 0, 0, 0]]), np.array([[np.nan] * 4]))
        self.assertTrue(math.isnan(total[0]) and math.isnan(heading[0]) and
                        math.isnan(inclination[0]))

    def test_rmse_over_flagged_cycles_without_nan(self):
        errors = np.array([1.0, 2.0, np.nan, 100.0, 3.0])
        mask = np.array([True, True, True, False, False])
        self.assertAlmostEqual(metrics.rmse(errors, mask), math.sqrt(2.5))
        self.assertTrue(math.isnan(metrics.rmse(errors, np.zeros(5, dtype=bool))))


class ReportQuaternion(unittest.TestCase):
    def test_w_recovered_non_negative(self):
        words = np.zeros((3, metrics.REPORT_WORDS), dtype=np.int64)
        words[0, 12:15] = [50000000, 0, 0]
        words[1, 12:15] = [0, -60000000, 80000000]
        words[2, 12:15] = [100000000, 1, 0]  # rounding beyond unit length: w = 0
        np.testing.assert_allclose(metrics.report_quaternions(words),
                                   [[math.sqrt(0.75), 0.5, 0, 0], [0, 0, -0.6, 0.8],
                                    [0, 1, 1e-8, 0]], atol=1e-9)


class CompassAngles(unittest.TestCase):
    def test_conventions_of_the_compass(self):
        # (attitude, azimuth, pitch, roll) as the compass reports them.
        cases = [
            ("flat, +y north", turn([0, 0, 1], 0), 360.0, 0.0, 0.0),
            ("flat, +y east", turn([0, 0, 1], -90), 90.0, 0.0, 0.0),
            ("flat, +y south-west", turn([0, 0, 1], 135), 225.0, 0.0, 0.0),
            ("+y end raised 20", turn([1, 0, 0], 20), 360.0, -20.0, 0.0),
            ("+x end raised 15", turn([0, 1, 0], -15), 360.0, 0.0, 15.0),
            ("face down, tilted", turn([1, 0, 0], 150), 360.0, -150.0, 0.0),
        ]
        for what, q, azimuth, pitch, roll in cases:
            with self.subTest(what):
                got = metrics.compass_angles_deg(q[None, :])
                self.assertAlmostEqual(
                    float(metrics.angle_difference_deg(got[0][0], azimuth)), 0.0, delta=1e-3)
                self.assertAlmostEqual(
                    float(metrics.angle_difference_deg(got[1][0], pitch)), 0.0, delta=1e-3)
                self.assertAlmostEqual(float(got[2][0]), roll, delta=1e-3)


class Convergence(unittest.TestCase):
    def test_the_time_after_which_the_error_stays_under_the_limit(self):
        t = np.arange(6) * 0.01
        over = scoring.CONVERGED_DEG + 1.0
        under = scoring.CONVERGED_DEG - 1.0
        all_scored = np.ones(6, dtype=bool)
        cases = [
            ("settles", [over, over, under, over, under, under], all_scored, 0.04),
            ("never over", [under] * 6, all_scored, 0.0),
            ("over at the end", [under] * 5 + [over], all_scored, math.nan),
            ("exactly the limit is over", [under, scoring.CONVERGED_DEG] + [under] * 4, all_scored,
             0.02),
            # An unscored cycle over the limit does not count; the time is a scored cycle's.
            ("unscored ignored", [over, under, under, over, under, under],
             np.array([True, True, True, False, False, True]), 0.01),
            ("nothing scored", [under] * 6, np.zeros(6, dtype=bool), math.nan),
        ]
        for what, errors, scored, want in cases:
            with self.subTest(what):
                got = scoring.convergence_s(t, np.array(errors), scored)
                if math.isnan(want):
                    self.assertTrue(math.isnan(got), got)
                else:
                    self.assertAlmostEqual(got, want, places=9)


if __name__ == "__main__":
    unittest.main()

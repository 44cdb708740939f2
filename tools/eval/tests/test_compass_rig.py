"""The truth's azimuth, pitch and roll follow the shipping compass's
conventions: still attitudes played to fusiond in the device rig (the runner
given in RIG_RUNNER) come back as the angles compass_angles_deg gives them."""

import math
import os
import subprocess
import sys
import tempfile
import unittest

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
import metrics  # noqa: E402

ATTITUDES = 30
HOLD_CYCLES = 300  # 3 s per attitude: the compass's filter has settled
NOISE_COUNTS = 3.0  # the compass's filter needs a live signal
FIELD_COUNTS = 450.0  # 45 uT
INCLINATION_DEG = 60.0
TOLERANCE_DEG = 2.5  # whole-degree angles of a filtered, noisy sample
# The compass holds its heading lying nearly flat face down.
FACE_DOWN_Z = -0.93
FACE_DOWN_XY = 0.34


@unittest.skipUnless(os.environ.get("RIG_RUNNER"), "RIG_RUNNER names the rig runner")
class CompassInTheRig(unittest.TestCase):
    def test_angles_of_still_attitudes(self):
        rng = np.random.default_rng(3)
        qs = rng.normal(size=(ATTITUDES, 4))
        qs /= np.linalg.norm(qs, axis=1)[:, None]
        incl = math.radians(INCLINATION_DEG)
        field = [0.0, FIELD_COUNTS * math.cos(incl), -FIELD_COUNTS * math.sin(incl)]
        up = metrics.rotate_to_sensor(qs, [0.0, 0.0, 1.0])
        mag = metrics.rotate_to_sensor(qs, field)
        lines = []
        for g, m in zip(up * 1024.0, mag):
            for _ in range(HOLD_CYCLES):
                row = np.rint(np.concatenate([g, m]) + rng.normal(0, NOISE_COUNTS, 6))
                lines.append(" ".join(str(int(v)) for v in row) + " 0 0 0\n")
        with tempfile.TemporaryDirectory() as d:
            stream, calibration, reports = (os.path.join(d, n) for n in ("s", "c", "r"))
            with open(stream, "w") as f:
                f.writelines(lines)
            with open(calibration, "w") as f:
                f.write("0\n0\n0\n3\n")
            subprocess.run([os.environ["RIG_RUNNER"], "--calibration", calibration, stream,
                            reports], check=True, stderr=subprocess.DEVNULL)
            with open(reports) as f:
                words = np.array([[int(w) for w in line.split()[:metrics.REPORT_WORDS]]
                                  for line in f])
        reported = words[HOLD_CYCLES - 1::HOLD_CYCLES, metrics.REPORT_ANGLE_WORDS] / 1000.0
        truth = np.column_stack(metrics.compass_angles_deg(qs))
        held = (up[:, 2] < FACE_DOWN_Z) & (np.abs(up[:, 0]) < FACE_DOWN_XY) & \
            (np.abs(up[:, 1]) < FACE_DOWN_XY)
        self.assertLess(held.sum(), 5)
        for i in range(ATTITUDES):
            with self.subTest(attitude=i, reported=reported[i], truth=truth[i]):
                diff = metrics.angle_difference_deg(reported[i], truth[i])
                if held[i]:
                    diff = diff[1:]
                self.assertLess(np.abs(diff).max(), TOLERANCE_DEG)


if __name__ == "__main__":
    unittest.main()

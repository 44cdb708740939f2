"""The recording import: conversion to counts, the 10 ms cycles, the truth,
the stream format, and the refusal of malformed or truncated input."""

import os
import sys
import tempfile
import unittest

import h5py
import numpy as np
import scipy.io

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
import recording  # noqa: E402

BROAD_RATE = 285.7142857142857  # Hz, as in the BROAD files


def still(n, rate=BROAD_RATE, **columns):
    """A recording of n samples; columns override acc, gyr, mag, quat, movement."""
    t = np.arange(n) / rate
    acc = columns.get("acc", np.tile([0.0, 0.0, 9.8], (n, 1)))
    gyr = columns.get("gyr", np.zeros((n, 3)))
    mag = columns.get("mag", np.tile([0.0, 20.0, -40.0], (n, 1)))
    quat = columns.get("quat", np.tile([1.0, 0.0, 0.0, 0.0], (n, 1)))
    movement = columns.get("movement", np.ones(n, dtype=bool))
    return recording.Recording("r", "r.hdf5", t, acc, gyr, mag, quat, movement)


def z_turn(angle_rad):
    return np.column_stack([np.cos(angle_rad / 2), 0 * angle_rad, 0 * angle_rad,
                            np.sin(angle_rad / 2)])


class Conversion(unittest.TestCase):
    def test_counts_of_each_sensor(self):
        # (sensor, SI value, counts): 1 g, 1 uT, 0.07 deg/s, and ties to even.
        cases = [
            ("acc", 9.8, 1024), ("acc", -9.8 / 2, -512),
            ("mag", 1.0, 10), ("mag", 0.25, 2), ("mag", 0.75, 8), ("mag", -0.25, -2),
            ("gyr", 0.07 / 57.29578, 1), ("gyr", 1.0, 819), ("gyr", -0.35 / 57.29578, -5),
        ]
        per_unit = dict(recording.SENSORS)
        for sensor, value, counts in cases:
            with self.subTest(sensor=sensor, value=value):
                got, clamped = recording.to_counts(np.array([value]), per_unit[sensor])
                self.assertEqual(int(got[0]), counts)
                self.assertEqual(clamped, 0)

    def test_values_beyond_int16_are_clamped_and_counted(self):
        n = 20
        acc = np.tile([40 * 9.8, -40 * 9.8, 9.8], (n, 1))
        cycles = recording.resample(still(n, acc=acc))
        self.assertTrue((cycles.counts[:, 0] == 32767).all())
        self.assertTrue((cycles.counts[:, 1] == -32768).all())
        self.assertEqual(cycles.clamped, {"acc": 2 * len(cycles.stamps_ms), "mag": 0, "gyr": 0})


class Cycles(unittest.TestCase):
    def test_cycles_every_10_ms_from_the_first_sample_stamped_from_1000(self):
        n = 36  # 35 steps of 3.5 ms: the last sample at 122.5 ms
        cycles = recording.resample(still(n))
        self.assertEqual(list(cycles.stamps_ms), [1000 + 10 * k for k in range(13)])
        # A sample exactly on the last cycle's time still yields that cycle.
        exact = recording.resample(still(21, rate=100.0))
        self.assertEqual(len(exact.stamps_ms), 21)

    def test_values_interpolated_linearly_between_samples(self):
        n = 60
        t = np.arange(n) / BROAD_RATE
        # 100 uT per second on x: 1000 counts per second, 10 per cycle, though
        # the cycles fall between the samples.
        mag = np.column_stack([100.0 * t, 20.0 - 50.0 * t, np.full(n, -40.0)])
        cycles = recording.resample(still(n, mag=mag))
        k = np.arange(len(cycles.stamps_ms))
        np.testing.assert_array_equal(cycles.counts[:, 3], 10 * k)
        np.testing.assert_array_equal(cycles.counts[:, 4], 200 - 5 * k)
        np.testing.assert_array_equal(cycles.counts[:, 5], -400)

    def test_truth_interpolated_and_missing_where_a_neighbour_is(self):
        n = 80
        t = np.arange(n) / BROAD_RATE
        quat = z_turn(2.0 * t)  # 2 rad/s about up
        quat[40] = np.nan
        quat[43] *= -1.0  # the same attitude on the other hemisphere, next to a cycle
        movement = t > 0.1
        cycles = recording.resample(still(n, quat=quat, movement=movement))
        tc = (cycles.stamps_ms - 1000) / 1000.0
        missing = (tc > t[39]) & (tc < t[41])
        self.assertTrue(np.isnan(cycles.quat[missing]).all())
        self.assertTrue(missing.any())
        good = ~missing
        want = z_turn(2.0 * tc[good])
        signs = np.sign(np.sum(cycles.quat[good] * want, axis=1))
        np.testing.assert_allclose(cycles.quat[good] * signs[:, None], want, atol=2e-6)
        # The movement flag of the nearer sample.
        np.testing.assert_array_equal(cycles.movement, np.rint(tc * BROAD_RATE) / BROAD_RATE > 0.1)


class Files(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.addCleanup(self.dir.cleanup)

    def path(self, name):
        return os.path.join(self.dir.name, name)

    def test_stream_and_truth_lines(self):
        rec = still(8, acc=np.tile([0.0, 4.9, 9.8], (8, 1)), gyr=np.tile([0.0, 0.0, 1.0], (8, 1)))
        rec.quat[0] = np.nan
        cycles = recording.resample(rec)
        recording.write_stream(self.path("s"), rec, cycles)
        recording.write_truth(self.path("t"), rec, cycles)
        with open(self.path("s")) as f:
            lines = [line for line in f if not line.startswith("#")]
        self.assertEqual(lines, ["@1000 0 512 1024 0 200 -400 0 0 819\n",
                                 "@1010 0 512 1024 0 200 -400 0 0 819\n",
                                 "@1020 0 512 1024 0 200 -400 0 0 819\n"])
        stamps, quat, movement = recording.read_truth(self.path("t"))
        self.assertEqual(list(stamps), [1000, 1010, 1020])
        self.assertTrue(np.isnan(quat[0]).all())
        np.testing.assert_array_equal(quat[1:], [[1, 0, 0, 0]] * 2)
        self.assertTrue(movement.all())

    def broad_fields(self, drop, replace, n):
        rec = still(n)
        fields = {"imu_acc": rec.acc, "imu_gyr": rec.gyr, "imu_mag": rec.mag,
                  "opt_quat": rec.quat, "movement": rec.movement}
        fields.update(replace or {})
        drop = (drop,) if isinstance(drop, str) else drop or ()
        return {k: v for k, v in fields.items() if k not in drop}, "sampling_rate" in drop

    def write_broad(self, name, drop=None, replace=None, n=50, rate=BROAD_RATE):
        fields, no_rate = self.broad_fields(drop, replace, n)
        path = self.path(name)
        with h5py.File(path, "w") as f:
            for key, value in fields.items():
                f[key] = value
            if not no_rate:
                f.attrs["sampling_rate"] = rate
        return path

    def write_mat(self, name, drop=None, replace=None, n=50, rate=BROAD_RATE):
        """As BROAD writes its .mat files: vectors as columns, the rate a 1 x 1 matrix."""
        fields, no_rate = self.broad_fields(drop, replace, n)
        if "movement" in fields and fields["movement"].dtype == np.bool_:
            fields["movement"] = fields["movement"].astype(np.uint8)[:, None]
        if not no_rate:
            fields["sampling_rate"] = np.array([[rate]])
        path = self.path(name)
        scipy.io.savemat(path, fields)
        return path

    def test_broad_trial_read(self):
        rec = recording.load(self.write_broad("good.hdf5"))
        self.assertEqual(len(rec.t), 50)
        self.assertAlmostEqual(rec.t[1], 1 / BROAD_RATE)
        self.assertIn("CC BY 4.0", rec.attribution)

    def test_mat_trial_equals_the_same_fields_in_hdf5(self):
        quat = still(50).quat
        quat[9] = np.nan
        movement = np.arange(50) % 7 != 0
        options = {"replace": {"opt_quat": quat, "movement": movement}}
        mat = recording.resample(recording.load(self.write_mat("r.mat", **options)))
        hdf = recording.resample(recording.load(self.write_broad("r.hdf5", **options)))
        for field in ("stamps_ms", "counts", "quat", "movement"):
            np.testing.assert_array_equal(getattr(mat, field), getattr(hdf, field), field)

    def test_malformed_broad_trials_are_refused_naming_file_and_field(self):
        nan_row = np.tile([0.0, 0.0, 9.8], (50, 1))
        nan_row[7, 1] = np.nan
        cases = [
            ("missing gyroscope", {"drop": "imu_gyr"}, "imu_gyr: missing"),
            ("missing rate", {"drop": "sampling_rate"}, "sampling_rate: missing"),
            ("three missing", {"drop": ("imu_gyr", "movement", "sampling_rate")},
             "imu_gyr, movement, sampling_rate: missing"),
            ("strings", {"replace": {"imu_mag": np.full((50, 3), b"1.5")}},
             "imu_mag: holds text, expected numbers"),
            ("records", {"replace": {"opt_quat": np.zeros(50, dtype=[("w", "f8"), ("x", "f8")])}},
             "opt_quat: holds records (w, x), expected numbers"),
            ("flags as text", {"replace": {"movement": np.full(50, b"1")}},
             "movement: holds text, expected flags"),
            ("rate as text", {"rate": b"285.7"}, "sampling_rate: holds text"),
            ("absurd rate", {"rate": 1e-6},
             "sampling_rate: spans 4.9e+07 s, more than the limit of 14400 s (4 h)"),
            ("truncated magnetometer", {"replace": {"imu_mag": np.zeros((49, 3))}},
             "imu_mag: 49 rows where the other fields have 50 (truncated?)"),
            ("truncated reference", {"replace": {"opt_quat": np.zeros((30, 4))}},
             "opt_quat: 30 rows where imu_acc has 50"),
            ("two columns", {"replace": {"imu_acc": np.zeros((50, 2))}},
             "imu_acc: expected N x 3 values"),
            ("not finite", {"replace": {"imu_acc": nan_row}}, "imu_acc: value not finite in row 7"),
            ("movement not flags", {"replace": {"movement": np.full(50, 2)}},
             "movement: flags must be 0 or 1"),
            ("one sample", {"n": 1}, "imu_acc: 1 samples, need at least 2"),
        ]
        # The MATLAB format has no records.
        mat_cases = [c for c in cases if c[0] not in ("records",)]
        for write, extension, table in ((self.write_broad, ".hdf5", cases),
                                        (self.write_mat, ".mat", mat_cases)):
            for what, options, message in table:
                with self.subTest(what, format=extension):
                    path = write(what.replace(" ", "_") + extension, **options)
                    with self.assertRaises(recording.RecordingError) as caught:
                        recording.load(path)
                    self.assertIn(path + ": " + message, str(caught.exception))

    def test_files_of_unknown_type_are_refused_with_one_message(self):
        cases = [
            ("binary.dat", b"\x00\x01\x81\xfe" * 64, "unknown file type: neither HDF5 nor "
             "MATLAB 5"),
            ("binary.csv", b"\x81\x82 not text", "cannot be read ("),
            ("cut.mat", b"MATLAB 5.0 MAT-file, cut short", "not a readable MATLAB 5 file"),
            ("empty.mat", b"", "not a readable MATLAB 5 file"),
        ]
        for name, content, message in cases:
            with self.subTest(name):
                path = self.path(name)
                with open(path, "wb") as f:
                    f.write(content)
                with self.assertRaises(recording.RecordingError) as caught:
                    recording.load(path)
                self.assertIn(path + ": " + message, str(caught.exception))

    def test_truncated_hdf5_file_is_refused(self):
        path = self.write_broad("cut.hdf5")
        with open(path, "rb") as f:
            head = f.read(os.path.getsize(path) // 2)
        with open(path, "wb") as f:
            f.write(head)
        with self.assertRaises(recording.RecordingError) as caught:
            recording.load(path)
        self.assertIn(path + ": not a readable HDF5 file", str(caught.exception))

    def write_csv(self, name, text):
        path = self.path(name)
        with open(path, "w") as f:
            f.write(text)
        return path

    def test_csv_recording_equals_the_same_samples_in_hdf5(self):
        rec = still(30)
        rows = ["# my own recording",
                "time_s,acc_x,acc_y,acc_z,gyr_x,gyr_y,gyr_z,mag_x,mag_y,mag_z,"
                "quat_w,quat_x,quat_y,quat_z,movement"]
        for i in range(30):
            quat = ",,," if i == 3 else ",".join(repr(v) for v in rec.quat[i])
            rows.append(",".join(repr(v) for v in [100.0 + rec.t[i], *rec.acc[i], *rec.gyr[i],
                                                   *rec.mag[i]]) + "," + quat + ",1")
        csv = recording.resample(recording.load(self.write_csv("r.csv", "\n".join(rows) + "\n")))
        hdf = recording.resample(recording.load(self.write_broad("r.hdf5", n=30)))
        np.testing.assert_array_equal(csv.counts, hdf.counts)
        np.testing.assert_array_equal(csv.stamps_ms, hdf.stamps_ms)
        self.assertTrue(np.isnan(csv.quat[1]).all())  # between samples 2 and 3

    def test_malformed_csv_is_refused_naming_file_and_field(self):
        header = "time_s,acc_x,acc_y,acc_z,gyr_x,gyr_y,gyr_z,mag_x,mag_y,mag_z\n"
        row = ",0,0,9.8,0,0,0,0,20,-40\n"
        cases = [
            ("no header", "", "header: missing"),
            ("column missing", header.replace(",gyr_y", ""), "gyr_y: column missing"),
            ("unknown column", header.replace("\n", ",temp\n"), "temp: unknown column"),
            ("quaternion partly", header.replace("\n", ",quat_w\n"), "quat_x: column missing"),
            ("not a number", header + "0" + row + "0.01" + row.replace("9.8", "g"),
             "acc_z, line 3: not a number: 'g'"),
            ("truncated line", header + "0" + row + "0.01,0,0", "line 3: 3 values where"),
            ("time backwards", "# from file lines\n" + header + "0.02" + row + "0.01" + row,
             "time_s, line 4: not strictly increasing"),
            ("gap", header + "".join("%g" % t + row for t in (0, 0.01, 0.02, 0.6, 0.61, 0.62)),
             "time_s, line 5: a gap of 0.58 s after the sample before, more than the 10 ms "
             "cycle (1 gap in all)"),
            ("time in ms", header + "".join("%g" % t + row for t in (0, 3.5, 7, 10.5)),
             "time_s: the samples are a median 3.5 s apart, more than the 10 ms cycle: 4 "
             "samples would make 1051 cycles"),
            ("semicolons", header.replace(",", ";") + "0" + row.replace(",", ";"),
             "header, line 1: columns separated by ';'; this layout separates them by commas"),
            ("not finite", header + "0" + row + "0.01" + row.replace("20", "inf"),
             "mag_y, line 3: not finite"),
            ("absurd span", header + "0" + row + "1e7" + row,
             "time_s: spans 1e+07 s, more than the limit of 14400 s (4 h)"),
        ]
        for what, text, message in cases:
            with self.subTest(what):
                path = self.write_csv(what.replace(" ", "_") + ".csv", text)
                with self.assertRaises(recording.RecordingError) as caught:
                    recording.load(path)
                self.assertIn(path + ": " + message, str(caught.exception))

    def test_byte_order_mark_and_crlf_read_as_plain_text(self):
        text = ("time_s,acc_x,acc_y,acc_z,gyr_x,gyr_y,gyr_z,mag_x,mag_y,mag_z\n" +
                "".join("%g,0,0,9.8,0,0,0,0,20,-40\n" % (i / 100) for i in range(5)))
        plain = recording.load(self.write_csv("plain.csv", text))
        path = self.path("marked.csv")
        with open(path, "wb") as f:
            f.write(b"\xef\xbb\xbf" + text.replace("\n", "\r\n").encode())
        marked = recording.load(path)
        np.testing.assert_array_equal(marked.t, plain.t)
        np.testing.assert_array_equal(marked.mag, plain.mag)

    def test_split_at_gaps_each_part_from_its_first_sample(self):
        times = [0, 0.01, 0.02, 0.5, 0.51, 0.9, 1.4, 1.41]  # a lone sample at 0.9 s
        text = ("# attribution: My lab, CC0\n"
                "time_s,acc_x,acc_y,acc_z,gyr_x,gyr_y,gyr_z,mag_x,mag_y,mag_z\n" +
                "".join("%g,0,0,9.8,0,0,0,%d,20,-40\n" % (t, i) for i, t in enumerate(times)))
        rec = recording.load(self.write_csv("gappy.csv", text), "split")
        self.assertEqual(rec.gaps, [3, 5, 6])
        parts = recording.segments(rec)
        self.assertEqual([p.name for p in parts], ["gappy-part1", "gappy-part2", "gappy-part4"])
        self.assertEqual([p.start_s for p in parts], [0.0, 0.5, 1.4])
        for part, first_mag_x in zip(parts, (0, 3, 6)):
            self.assertEqual(part.t[0], 0.0)
            self.assertEqual(part.mag[0, 0], first_mag_x)
            self.assertEqual(part.attribution, "My lab, CC0")
            self.assertLessEqual(part.t[-1], 0.02)


if __name__ == "__main__":
    unittest.main()

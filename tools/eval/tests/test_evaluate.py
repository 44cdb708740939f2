"""The evaluation as a user runs it: what it refuses before any work, which
recordings of a folder it takes, what it writes with and without --keep, and
how the table and the summary show a figure that does not exist. Small CSV
recordings go through the shipping fusiond in the rig (the runner given in
RIG_RUNNER)."""

import json
import math
import os
import subprocess
import sys
import tempfile
import unittest

import numpy as np
import scipy.io

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.dirname(HERE))
import figures  # noqa: E402
import plots  # noqa: E402

EVALUATE = os.path.join(os.path.dirname(HERE), "evaluate")
SECONDS = 3.0
RATE_HZ = 100.0
CONDITIONS = {"stored": "stored calibration", "first": "first start"}
KINDS = ("total", "heading", "inclination")
FIGURE_KEYS = KINDS + ("compass azimuth", "compass pitch", "compass roll")


def csv_text(quat=True, movement=True, seconds=SECONDS, rate=RATE_HZ, after=None):
    """A device lying still, flat and pointing north; after=(line, s) adds s to
    the time of every line from that one (the header is line 1)."""
    columns = "time_s,acc_x,acc_y,acc_z,gyr_x,gyr_y,gyr_z,mag_x,mag_y,mag_z"
    columns += ",quat_w,quat_x,quat_y,quat_z" if quat else ""
    columns += ",movement" if movement else ""
    rows = [columns]
    for i in range(int(seconds * rate) + 1):
        t = i / rate + (after[1] if after and i + 2 >= after[0] else 0.0)
        row = "%.7f,0,0,9.8,0,0,0,0,20,-40" % t
        row += ",1,0,0,0" if quat else ""
        row += ",%d" % (i >= rate * seconds / 3) if movement else ""
        rows.append(row)
    return "\n".join(rows) + "\n"


def rig_build():
    """The build folder that holds tools/rig/rig_runner."""
    runner = os.environ["RIG_RUNNER"]
    return os.path.dirname(os.path.dirname(os.path.dirname(runner)))


@unittest.skipUnless(os.environ.get("RIG_RUNNER"), "RIG_RUNNER names the rig runner")
class Runs(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.addCleanup(self.dir.cleanup)
        self.out = self.path("out")

    def path(self, *names):
        return os.path.join(self.dir.name, *names)

    def write(self, name, text):
        path = self.path(name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w", encoding="utf-8") as f:
            f.write(text)
        return path

    def evaluate(self, *args, build=None):
        command = [sys.executable, EVALUATE, "--build", build or rig_build(), "--out", self.out,
                   "--jobs", "2", *args]
        done = subprocess.run(command, capture_output=True, text=True,
                              env=dict(os.environ, KESTREL_DATA=self.path("no-data")))
        return done.returncode, done.stdout, done.stderr

    def test_refused_before_any_work(self):
        still = self.write("a/still.csv", csv_text())
        self.write("b/still.csv", csv_text())
        gappy = self.write("gappy.csv", csv_text(after=(101, 600.0)))
        millis = self.write("millis.csv", csv_text(seconds=7000.0, rate=1 / 3.5))
        bad_figures = self.write("bad.txt", "still stored 1 2 3\n")
        cases = [
            ("a gap", [], [gappy],
             "gappy.csv: time_s, line 101: a gap of 600.01 s after the sample before, more "
             "than the 10 ms cycle"),
            ("time in ms", [], [millis], "millis.csv: time_s: the samples are a median 3.5 s "
             "apart, more than the 10 ms cycle: 2001 samples would make 700001 cycles"),
            ("no figures file", ["--check", self.path("none.txt")], [still],
             "none.txt: cannot be read (No such file or directory)"),
            ("a malformed figures file", ["--check", bad_figures], [still],
             "bad.txt: line 1: expected a name, one of stored, first and 6 figures"),
            ("no folder for the figures", ["--record", self.path("none", "f.txt")], [still],
             "f.txt: its folder does not exist"),
            ("nothing to compare", ["--compare", self.path("a"), self.path("b")], [],
             "a: neither an evaluation output (no figures.txt) nor a build"),
            ("no build", ["--build", self.path("nothing")], [still],
             "%s is missing: build it with tools/run-tests host" % self.path(
                 "nothing", "tools", "rig", "rig_runner")),
            ("no ARMv7 build", ["--arm", self.path("nothing")], [still],
             "fusiond is missing: build it with tools/run-tests armv7"),
            ("no page script", ["--html", "--page-bundle", self.path("none.js")], [still],
             "none.js is missing: build it with tools/eval/page/build"),
            ("one name twice", [], [still, self.path("b")],
             "two recordings named still: %s and %s" % (still, self.path("b", "still.csv"))),
        ]
        for what, options, inputs, message in cases:
            with self.subTest(what):
                build = options[1] if options[:1] == ["--build"] else None
                options = options[2:] if build else options
                status, _, err = self.evaluate(*options, *inputs, build=build)
                self.assertEqual(status, 2, err)
                self.assertIn(message, err)
                self.assertNotIn("Traceback", err)
                self.assertFalse(os.path.exists(self.out), "work began before the refusal")

    def test_a_recording_with_gaps_is_split_on_request_and_scored_apart(self):
        path = self.write("gappy.csv", csv_text(after=(201, 0.5)))
        status, out, err = self.evaluate("--split-gaps", "--cycles", path)
        self.assertEqual(status, 0, err)
        self.assertEqual(out.count("| gappy-part1 |"), 2)
        self.assertIn("gappy-part2: a part of %s from 2.490 s, between its gaps" % path, out)
        for part, cycles in (("gappy-part1", 199), ("gappy-part2", 102)):
            with open(os.path.join(self.out, part + "-stored-cycles.csv"), encoding="utf-8") as f:
                lines = [line for line in f if not line.startswith("#")]
            # No cycle in the gap: each part's cycles span its own samples only.
            self.assertEqual(len(lines) - 1, cycles, part)

    def test_a_folder_run_evaluates_what_it_can(self):
        self.write("trials/01_good.csv", csv_text())
        self.write("trials/02_good.csv", csv_text())
        bad = self.write("trials/03_bad.csv", csv_text().replace("9.8", "g", 5))
        status, out, err = self.evaluate(self.path("trials"))
        self.assertEqual(status, 2, err)
        self.assertIn("evaluate: refused: %s: acc_z, line 2: not a number: 'g'" % bad, err)
        self.assertIn("1 of 3 recordings not evaluated", err)
        for name in ("table.md", "figures.txt", "summary.png"):
            self.assertTrue(os.path.exists(os.path.join(self.out, name)), name)
        with open(os.path.join(self.out, "figures.txt"), encoding="utf-8") as f:
            names = {line.split()[0] for line in f if not line.startswith(("#", "mean:"))}
        self.assertEqual(names, {"01_good", "02_good"})

    def test_names_are_text_in_every_output(self):
        names = ["a|b", "<img src=x onerror=alert(1)>", "<!--<script>", "my run", "cost $^$"]
        paths = [self.write(n + ".csv", csv_text()) for n in names]
        figures_file = self.path("figures.txt")
        status, _, err = self.evaluate("--html", "--page-bundle", self.write("page.js", "1;"),
                                       "--record", figures_file, *paths)
        self.assertEqual(status, 0, err)
        with open(os.path.join(self.out, "table.md"), encoding="utf-8") as f:
            table = f.read()
        rows = [line for line in table.splitlines() if line.startswith("| ")]
        for row in rows:
            # An unescaped | would add a cell.
            self.assertEqual(row.replace("\\|", "").count("|"), rows[0].count("|"), row)
        self.assertNotIn("<img", table)
        self.assertNotIn("<!--", table)
        for name in names:
            with self.subTest(name):
                with open(os.path.join(self.out, name + ".html"), encoding="utf-8") as f:
                    html = f.read()
                opening = '<script type="application/json" id="replay-data">'
                data = html[html.index(opening) + len(opening):html.index("</script>")]
                # Nothing in the data may end, comment out or open an element.
                self.assertNotIn("<", data)
                self.assertEqual(json.loads(data)["name"], name)
        with open(os.path.join(self.out, "index.html"), encoding="utf-8") as f:
            self.assertNotIn("<img src=x", f.read())
        status, _, err = self.evaluate("--check", figures_file, *paths)
        self.assertEqual(status, 0, err)

    def test_a_folder_gives_each_recording_once_and_says_what_it_left(self):
        n = int(SECONDS * RATE_HZ)
        os.makedirs(self.path("trials"))
        scipy.io.savemat(self.path("trials", "still.mat"), {
            "imu_acc": np.tile([0.0, 0.0, 9.8], (n, 1)), "imu_gyr": np.zeros((n, 3)),
            "imu_mag": np.tile([0.0, 20.0, -40.0], (n, 1)),
            "opt_quat": np.tile([1.0, 0.0, 0.0, 0.0], (n, 1)),
            "movement": np.ones((n, 1), dtype=np.uint8), "sampling_rate": [[RATE_HZ]]})
        self.write("trials/still.csv", "not read: the .mat of this name is")
        self.write("trials/notes.txt", "not a recording")
        self.write("empty/notes.txt", "not a recording")
        status, out, err = self.evaluate(self.path("trials"))
        self.assertEqual(status, 0, err)
        self.assertIn("trials/still.csv: not evaluated: still.mat is the same recording", err)
        self.assertEqual(out.count("| still |"), 2)  # one row per start condition
        status, _, err = self.evaluate(self.path("empty"))
        self.assertEqual(status, 3, err)
        self.assertIn("empty: no recordings (.hdf5, .h5, .mat, .csv files) in this folder", err)

    def test_per_cycle_files_only_with_keep(self):
        self.write("still.csv", csv_text())
        per_cycle = ["still.stream", "still.truth", "still.stored.reports", "still.first.reports",
                     "still.sensors.dat"]
        always = ["table.md", "figures.txt", "summary.png", "still-errors.png",
                  "still-angles.png", "still-offsets.png"]
        for keep in (False, True):
            with self.subTest(keep=keep):
                status, _, err = self.evaluate(*(["--keep"] if keep else []),
                                               self.path("still.csv"))
                self.assertEqual(status, 0, err)
                written = set(os.listdir(self.out))
                self.assertTrue(set(always) <= written, written)
                self.assertEqual(set(per_cycle) <= written, keep, written)
                if not keep:
                    self.assertEqual(written, set(always))

    def test_a_missing_figure_is_said_and_not_scored_as_zero(self):
        cases = [
            ("unreferenced", csv_text(quat=False), "no reference attitude during the movement"),
            ("unmoved", csv_text().replace(",1\n", ",0\n"), "no movement cycles"),
            # 2000 samples in 7 ms: one cycle, not a mean.
            ("instant", csv_text(movement=False, seconds=0.007, rate=2000 / 0.007),
             "1 scored cycles, fewer than the 100 a figure needs"),
        ]
        for name, text, reason in cases:
            with self.subTest(name):
                status, out, err = self.evaluate(self.write(name + ".csv", text))
                self.assertEqual(status, 0, err)
                self.assertIn("%s: no error figures: %s." % (name, reason), out)
                with open(os.path.join(self.out, "figures.txt"), encoding="utf-8") as f:
                    rows = [line.split() for line in f if line.startswith(name + " ")]
                self.assertEqual(len(rows), 2)
                for row in rows:
                    self.assertTrue(all(math.isnan(float(v)) for v in row[2:]), row)
                table_rows = [line for line in out.splitlines() if line.startswith("| %s |" % name)]
                if name == "unreferenced":
                    # Without a reference there is no field direction: no share disturbed.
                    self.assertTrue(all(r.endswith("| - |") for r in table_rows), table_rows)

    def test_per_cycle_export_with_its_attribution(self):
        # The reference lost from 1.5 to 2 s.
        text = "\n".join(line if not 151 <= i <= 201 else line.replace(",1,0,0,0,", ",,,,,")
                         for i, line in enumerate(csv_text().splitlines())) + "\n"
        path = self.write("mine.csv", text)
        attribution = "Recorded by My Lab, CC BY 4.0"
        status, _, err = self.evaluate("--cycles", "--html", "--page-bundle",
                                       self.write("page.js", "1;"), "--attribution",
                                       attribution, path)
        self.assertEqual(status, 0, err)
        with open(os.path.join(self.out, "mine-stored-cycles.csv"), encoding="utf-8") as f:
            lines = f.read().splitlines()
        head = [line for line in lines if line.startswith("# ")]
        self.assertIn("# %s; this file is derived from it." % attribution, head)
        self.assertTrue(any("Missing values are nan" in line for line in head), head)
        rows = [line.split(",") for line in lines if not line.startswith("#")]
        header, rows = rows[0], rows[1:]
        self.assertEqual(len(rows), int(SECONDS * 100) + 1)
        cell = {c: i for i, c in enumerate(header)}
        for k in (160, 190):
            self.assertEqual(float(rows[k][cell["time_s"]]), k / 100)
            self.assertEqual(rows[k][cell["total_deg"]], "nan")
            self.assertEqual(rows[k][cell["ref_w"]], "nan")
            self.assertEqual(rows[k][cell["scored"]], "0")
        self.assertEqual(rows[250][cell["scored"]], "1")
        self.assertLess(float(rows[250][cell["total_deg"]]), 180.0)
        for name in ("table.md", "figures.txt", "mine.html", "index.html"):
            with open(os.path.join(self.out, name), encoding="utf-8") as f:
                self.assertIn(attribution, f.read(), name)

    def test_compare_sets_two_runs_side_by_side_worse_first(self):
        head = "# recording condition total heading inclination compass_azimuth " \
               "compass_pitch compass_roll\n"

        def figures_file(folder, totals):
            self.write(folder + "/figures.txt", head + "".join(
                "%s %s %s 1 1 1 1 1\n" % (name, c, total)
                for name, total in totals for c in CONDITIONS))
        figures_file("a", [("better", 3.0), ("same", 2.0), ("worse", 1.0), ("gone", 1.0)])
        figures_file("b", [("better", 2.0), ("same", 2.0), ("worse", 5.0), ("mean:all", 3.0)])
        status, out, err = self.evaluate("--compare", self.path("a"), self.path("b"))
        self.assertEqual(status, 0, err)
        rows = [line.split(" | ") for line in out.splitlines() if line.startswith("| ") and
                "stored" in line]
        self.assertEqual([r[0][2:] for r in rows], ["worse", "same", "better"])
        self.assertEqual(rows[0][2:5], ["1.00", "5.00", "+4.00"])
        self.assertIn("gone, stored calibration: only in a", out)
        self.assertIn("2 of 6 recording and start rows worse in B", out)
        status, _, err = self.evaluate("--compare", self.path("a"), self.path("b"),
                                       self.write("x.csv", csv_text()))
        self.assertEqual(status, 2, err)
        self.assertIn("recordings are evaluated only with a build", err)

        # Two real runs, and two builds evaluated first: the curves overlaid.
        still = self.write("still.csv", csv_text())
        bundle = self.write("page.js", "1;")
        for folder, offsets in (("run-a", "0"), ("run-b", "60")):
            status, _, err = self.evaluate("--out", self.path(folder), "--cycles", "--html",
                                           "--page-bundle", bundle, "--offsets", offsets, "0",
                                           "0", still)
            self.assertEqual(status, 0, err)
        status, out, err = self.evaluate("--compare", self.path("run-a"), self.path("run-b"))
        self.assertEqual(status, 0, err)
        self.assertTrue(plots.looks_drawn(os.path.join(self.out, "still-compare.png")))
        with open(os.path.join(self.out, "still.html"), encoding="utf-8") as f:
            html = f.read()
        data = json.loads(html[html.index('id="replay-data">') + 17:html.index("</script>")])
        with open(self.path("run-a", "still-stored-cycles.csv"), encoding="utf-8") as f:
            rows = [line.strip().split(",") for line in f if not line.startswith("#")]
        a_total = np.array([float(r[rows[0].index("total_deg")]) for r in rows[1:]])
        self.assertEqual(data["other"]["label"], "run-a")
        overlaid = np.array(data["other"]["errors"]["stored"]["total"], dtype=float)
        np.testing.assert_allclose(overlaid[100:], a_total[100:], atol=0.0011)
        own = np.array(data["conditions"][0]["errors"]["total"], dtype=float)
        self.assertGreater(np.nanmax(np.abs(own - overlaid)), 1.0, "the runs do not differ")
        status, out, err = self.evaluate("--compare", rig_build(), rig_build(), still)
        self.assertEqual(status, 0, err)
        self.assertTrue(os.path.isfile(os.path.join(self.out, "a", "figures.txt")))
        self.assertIn("0 of 2 recording and start rows worse in B", out)


def result(name, value, group=None, missing=None):
    figures = {c: {k: value for k in FIGURE_KEYS} for c in CONDITIONS}
    return {"name": name, "figures": figures, "group": group, "missing": missing}


class Summary(unittest.TestCase):
    def drawn(self, results, means=()):
        fig = plots.summary_figure(results, list(means), CONDITIONS, "")
        self.addCleanup(plots.plt.close, fig)
        bars = [(ax.get_title(), patch.get_width()) for ax in fig.axes
                for container in ax.containers for patch in container]
        texts = [t.get_text() for ax in fig.axes for t in ax.texts]
        return bars, texts

    def test_a_missing_figure_draws_no_bar_and_says_why(self):
        results = [result("07_moved", 3.0, "undisturbed"),
                   result("08_unreferenced", math.nan, "undisturbed",
                          "no reference attitude during the movement")]
        bars, texts = self.drawn(results)
        # One bar per kind and condition, all of the recording that has figures.
        self.assertEqual(len(bars), len(KINDS) * len(CONDITIONS))
        self.assertTrue(all(width == 3.0 for _, width in bars), bars)
        self.assertEqual(texts.count("no figure: no reference attitude during the movement"),
                         len(KINDS))

    def test_rows_stay_legible_from_two_to_forty_recordings(self):
        for count in (2, 40):
            with self.subTest(count=count):
                results = [result("%02d_trial" % (i + 1), float(i + 1),
                                  "undisturbed" if i < 23 else "disturbed") for i in range(count)]
                fig = plots.summary_figure(results, [], CONDITIONS, "")
                self.addCleanup(plots.plt.close, fig)
                width, height = fig.get_size_inches()
                labels = fig.axes[0].get_yticklabels()
                self.assertEqual(len(labels), count)
                # A row of at least 0.25 in (18 pt) for a 7 pt label, and a page
                # that a screen shows without scrolling sideways.
                self.assertGreaterEqual(height / count, 0.25)
                self.assertLessEqual(width * plots.DPI, 1400)
                self.assertLessEqual(height * plots.DPI, 1800)


class FiguresFiles(unittest.TestCase):
    def test_a_file_of_fewer_figure_kinds_is_checked_on_those_it_holds(self):
        with tempfile.TemporaryDirectory() as d:
            path = os.path.join(d, "figures.txt")
            old = ["# recording condition total heading inclination compass_azimuth "
                   "compass_pitch compass_roll"]
            old += ["my run %s 2 2 2 2 2 2" % c for c in CONDITIONS]
            cases = [("same", 2.005, []), ("moved", 2.02, ["my run, stored calibration, "
                                                          "heading: 2.0200 deg, recorded 2.0000",
                                                          "my run, first start, heading: 2.0200"
                                                          " deg, recorded 2.0000"])]
            for what, heading, failures in cases:
                for header in (True, False):  # a file without the column line holds these six
                    with self.subTest(what, header=header):
                        with open(path, "w", encoding="utf-8") as f:
                            f.write("\n".join(old if header else old[1:]) + "\n")
                        recorded, keys, _ = figures.read_figures(path)
                        self.assertEqual(keys, list(FIGURE_KEYS))
                        r = result("my run", 2.0)
                        for c in CONDITIONS:
                            r["figures"][c].update({"heading": heading, "total max": 99.0,
                                                    "converged s": 1.0})
                        self.assertEqual(figures.check([r], [], recorded, path), failures)


class Means(unittest.TestCase):
    def test_means_over_all_and_per_group_skip_missing_figures(self):
        results = [result("01_a", 2.0, "undisturbed"), result("02_b", 4.0, "undisturbed"),
                   result("30_c", 12.0, "disturbed"), result("31_d", math.nan, "disturbed"),
                   result("mine", 100.0)]
        means = {name: (f, count) for name, _, f, count in figures.group_means(results)}
        cases = [("all", 118.0 / 4, 5), ("undisturbed", 3.0, 2), ("disturbed", 12.0, 2)]
        for name, mean, count in cases:
            with self.subTest(name):
                f, n = means[name]
                self.assertEqual(n, count)
                for c in CONDITIONS:
                    np.testing.assert_allclose([f[c][k] for k in FIGURE_KEYS], mean)


if __name__ == "__main__":
    unittest.main()

"""How accurate is fusiond on real recordings?

    tools/eval/evaluate [--build DIR] [--arm ARMV7_BUILD] [--out DIR] [--jobs N]
                        [--keep] [--html] [--cycles] [--offsets X Y Z]
                        [--split-gaps] [--attribution TEXT]
                        [--check FIGURES] [--record FIGURES]
                        [RECORDING|DIRECTORY ...]
    tools/eval/evaluate --compare A B [--out DIR] [options as above]

Each recording (a BROAD trial in .hdf5 or .mat, or a CSV file in the layout of
tools/eval/recording.py) is turned into a 10 ms device-rig stream, and the
shipping fusiond runs on it in the rig (tools/rig/rig_runner of the build in
DIR, default build/host; with --arm the ARMv7 fusiond of that build under qemu)
twice: with a stored calibration file holding the offsets X Y Z (default 0 0 0:
BROAD's magnetometer data are already calibrated) and level 3, and as a first
start without files (the default offsets of daemon/data_files.h). The reported
attitude (words 12-14, w >= 0) is scored against the optical reference with
BROAD's error definitions, over the cycles flagged as movement; the compass's
azimuth, pitch and roll against the reference's.

Without recordings it evaluates the BROAD trials of the shared data
($KESTREL_DATA/broad, else ../shared/data/broad beside the checkout). A folder
gives each trial once: of a .hdf5 and a .mat of one name only the .hdf5. Two
recordings of one name given by path are refused. A recording whose samples
lie more than a cycle apart somewhere is refused (the cycles in the gap would
be invented), unless --split-gaps evaluates its parts apart.

Writes to DIR (default build/eval): table.md and figures.txt (all figures and
their means), per recording <name>-errors.png, <name>-angles.png,
<name>-offsets.png (with --html also <name>.html, the replay page, and
index.html), and summary.png; with --cycles the per-cycle CSV files; with
--keep also the per-cycle files of the rig (stream, truth, reports).
Recordings are evaluated in parallel, N at a time (default: every core this
process may use).
--check FIGURES fails (status 1) when a figure differs by more than 0.01 deg
from FIGURES, a recording named there was not evaluated, or a plot is missing
or blank; --record FIGURES writes the figures there.
--compare A B sets two runs side by side: A and B are evaluation outputs
(folders holding figures.txt) or builds (folders holding tools/rig/rig_runner,
each evaluated first into DIR/a and DIR/b).
Exit status 2 for input refused (before any work: a missing build or figures
file, two recordings of one name, every recording refused; after the work of
the others: some recordings refused), 3 when there is no recording to
evaluate, 1 for a failed check or run.
"""

import argparse
import concurrent.futures
import glob
import math
import os
import shutil
import sys
import tempfile
import time

import numpy as np

import compare
import cycles_csv
import disturbance
import figures
import index_page
import metrics
import page
import plots
import recording
import rig_run
import scoring

TOP = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
EXIT_FAILED = 1
EXIT_REFUSED = 2
EXIT_NO_RECORDINGS = 3
# Of recordings of one name in one folder, the first of these is taken.
FOLDER_TYPES = (".hdf5", ".h5", ".mat", ".csv")
CONDITIONS = figures.CONDITIONS


class Refused(Exception):
    """Input refused before any work."""


def progress(text):
    end = "\r" if sys.stderr.isatty() else "\n"
    sys.stderr.write("\x1b[2K" + text + end if sys.stderr.isatty() else text + end)
    sys.stderr.flush()


def find_recordings(paths):
    """(paths to evaluate, notes for the user, folders looked in)."""
    notes = []
    if not paths:
        folder = recording.data_folder()
        if not os.path.isdir(folder):
            return [], notes, [folder]
        paths = [folder]
    found = []
    for p in paths:
        if not os.path.isdir(p):
            found.append(p)
            continue
        by_name = {}
        for extension in FOLDER_TYPES:
            for f in sorted(glob.glob(os.path.join(glob.escape(p), "*" + extension))):
                name = os.path.splitext(os.path.basename(f))[0]
                if name in by_name:
                    notes.append("%s: not evaluated: %s is the same recording" % (
                        f, os.path.basename(by_name[name])))
                else:
                    by_name[name] = f
        if not by_name:
            notes.append("%s: no recordings (%s files) in this folder" % (
                p, ", ".join(FOLDER_TYPES)))
        found += [by_name[n] for n in sorted(by_name)]
    seen = {}
    for f in found:
        name = os.path.splitext(os.path.basename(f))[0]
        if name in seen:
            raise Refused("two recordings named %s: %s and %s; their plots and figures would "
                          "overwrite each other: give one, or rename one" % (name, seen[name], f))
        seen[name] = f
    return found, notes, paths


def check_build(args):
    """Every program and library the run needs, before any work."""
    needs = rig_run.needs(args.build, args.arm)
    if args.html:
        needs.append((args.page_bundle, page.BUILD_COMMAND))
    for path, command in needs:
        if not os.path.isfile(path) or os.path.getsize(path) == 0:
            raise Refused("%s is missing: build it with %s" % (path, command))


def load(args, path):
    """The parts of a recording to evaluate (one without gaps)."""
    rec = recording.load(path, "split" if args.split_gaps else "refuse")
    if rec.attribution is None:
        rec.attribution = args.attribution
    return recording.segments(rec)


def refusal(args, path):
    """Why a recording is refused, or None; runs in a worker process."""
    try:
        load(args, path)
    except recording.RecordingError as e:
        return str(e)
    return None


def evaluate_one(args, path):
    """The results of each part of one recording; runs in a worker process."""
    return [evaluate_part(args, rec) for rec in load(args, path)]


def evaluate_part(args, rec):
    cycles = recording.resample(rec)
    work = args.out if args.keep else tempfile.mkdtemp(prefix=".work-", dir=args.out)
    try:
        stream = os.path.join(work, rec.name + ".stream")
        recording.write_stream(stream, rec, cycles)
        if args.keep:
            recording.write_truth(os.path.join(work, rec.name + ".truth"), rec, cycles)
        calibration = os.path.join(work, rec.name + ".sensors.dat")
        rig_run.write_calibration(calibration, args.offsets)
        truth_angles = metrics.compass_angles_deg(cycles.quat)
        runs = {}
        for condition in CONDITIONS:
            words = rig_run.run_fusiond(args, stream,
                                        calibration if condition == "stored" else None,
                                        os.path.join(work, "%s.%s.reports" % (rec.name, condition)))
            runs[condition] = scoring.score(words, cycles, truth_angles)
    finally:
        if not args.keep:
            shutil.rmtree(work, ignore_errors=True)
    t = (cycles.stamps_ms - cycles.stamps_ms[0]) / 1000.0
    field = np.column_stack([np.interp(t, rec.t, rec.mag[:, i]) for i in range(3)])
    indicator = disturbance.indicator(field, cycles.quat)
    motion = cycles_csv.motion(cycles)
    pngs = {kind: os.path.join(args.out, "%s-%s.png" % (rec.name, kind))
            for kind in ("errors", "angles", "offsets")}
    true_offsets = tuple(args.offsets) if rec.attribution == recording.BROAD_ATTRIBUTION else None
    plots.errors_plot(pngs["errors"], rec, t, cycles.movement, indicator, runs, CONDITIONS,
                      motion)
    plots.angles_plot(pngs["angles"], rec, t, cycles.movement, truth_angles, runs, CONDITIONS)
    plots.offsets_plot(pngs["offsets"], rec, t, runs, CONDITIONS, true_offsets)
    outputs = {"plots": list(pngs.values())}
    if args.html:
        outputs["page"] = os.path.join(args.out, rec.name + ".html")
        page.write_page(outputs["page"], args.page_bundle, rec, t, cycles, indicator, runs,
                        CONDITIONS, motion)
    scored = scoring.scored_cycles(cycles)
    if args.cycles:
        outputs["cycles"] = []
        for condition, run in runs.items():
            path = os.path.join(args.out, cycles_csv.file_name(rec.name, condition))
            cycles_csv.write(path, rec, t, cycles, scored, indicator, run, CONDITIONS[condition])
            outputs["cycles"].append(path)
    # Without a reference the indicator has no direction: no share to give.
    disturbed = (100.0 * float(np.mean(indicator.disturbed[cycles.movement]))
                 if cycles.movement.any() and indicator.earth_field is not None else math.nan)
    return {
        "name": rec.name,
        "source": rec.source,
        "start_s": rec.start_s,
        "part_of": rec.part_of,
        "attribution": rec.attribution,
        "group": recording.broad_group(rec),
        "cycles": len(cycles.stamps_ms),
        "clamped": cycles.clamped,
        "missing": scoring.missing_reason(cycles),
        "disturbed_percent": disturbed,
        "figures": {c: r.figures for c, r in runs.items()},
        "first_offsets_s": {c: r.first_offsets_s for c, r in runs.items()},
        "final_offsets": {c: tuple(int(v) for v in r.offsets[-1]) for c, r in runs.items()},
        "plots": outputs["plots"],
        "outputs": outputs,
    }


def in_pool(args, work, paths, what):
    """[(path, work(args, path) or the exception it raised)] in the order of
    paths, args.jobs at a time."""
    if args.jobs == 1 or len(paths) == 1:
        out = []
        for i, path in enumerate(paths, 1):
            try:
                out.append((path, work(args, path)))
            except (recording.RecordingError, RuntimeError, OSError) as e:
                out.append((path, e))
            if what:
                progress("[%d/%d] %s" % (i, len(paths), os.path.basename(path)))
        return out
    with concurrent.futures.ProcessPoolExecutor(max_workers=min(args.jobs, len(paths))) as pool:
        futures = {pool.submit(work, args, p): p for p in paths}
        done = 0
        for future in concurrent.futures.as_completed(futures):
            done += 1
            if what:
                progress("[%d/%d] %s" % (done, len(paths), os.path.basename(futures[future])))
        out = []
        for future, path in futures.items():
            try:
                out.append((path, future.result()))
            except (recording.RecordingError, RuntimeError, OSError) as e:
                out.append((path, e))
        return out


def parse(argv):
    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    p.add_argument("recordings", nargs="*")
    p.add_argument("--build", default=os.path.join(TOP, "build", "host"))
    p.add_argument("--arm", metavar="ARMV7_BUILD")
    p.add_argument("--out", default=os.path.join(TOP, "build", "eval"))
    p.add_argument("--jobs", type=jobs, default=len(os.sched_getaffinity(0)), metavar="N",
                   help="recordings at a time (default: the cores this process may use, %(default)s)")
    p.add_argument("--keep", action="store_true", help="keep the rig's per-cycle files")
    p.add_argument("--cycles", action="store_true",
                   help="write the per-cycle errors as CSV (NAME-CONDITION-cycles.csv)")
    p.add_argument("--html", action="store_true", help="write a replay page per recording")
    p.add_argument("--page-bundle", default=page.DEFAULT_BUNDLE, metavar="JS",
                   help="the replay page's script (default: %(default)s)")
    p.add_argument("--offsets", nargs=3, type=int, default=[0, 0, 0], metavar=("X", "Y", "Z"))
    p.add_argument("--split-gaps", action="store_true",
                   help="evaluate the parts of a recording between its gaps apart")
    p.add_argument("--attribution", metavar="TEXT",
                   help="source and licence of CSV recordings that do not name theirs")
    p.add_argument("--check", metavar="FIGURES")
    p.add_argument("--record", metavar="FIGURES")
    p.add_argument("--compare", nargs=2, metavar=("A", "B"),
                   help="two evaluation outputs or builds side by side")
    args = p.parse_args(argv)
    args.out = os.path.abspath(args.out)
    return args


def jobs(text):
    try:
        n = int(text)
    except ValueError:
        raise argparse.ArgumentTypeError("not a number: %r" % text) from None
    if n < 1:
        raise argparse.ArgumentTypeError("must be at least 1")
    return n


def refuse(message):
    sys.stderr.write("evaluate: %s\n" % message)
    return EXIT_REFUSED


def main(argv):
    args = parse(argv)
    if args.compare:
        try:
            return compare.run(args, evaluate)
        except compare.Refused as e:
            return refuse(e)
    return evaluate(args)


def evaluate(args):
    """The evaluation of args.recordings into args.out; the exit status."""
    try:
        check_build(args)
        recorded = figures.read_figures(args.check) if args.check else None
        if args.record and not os.path.isdir(os.path.dirname(os.path.abspath(args.record))):
            raise Refused("%s: its folder does not exist" % args.record)
        paths, notes, tried = find_recordings(args.recordings)
    except (Refused, figures.FiguresError) as e:
        return refuse(e)
    for note in notes:
        sys.stderr.write("evaluate: %s\n" % note)
    if not paths:
        sys.stderr.write("evaluate: no recordings to evaluate; looked in %s\n" % ", ".join(tried))
        return EXIT_NO_RECORDINGS
    refused = [(p, why) for p, why in in_pool(args, refusal, paths, None) if why]
    for path, why in refused:
        sys.stderr.write("evaluate: refused: %s\n" % why)
    if len(refused) == len(paths):
        return EXIT_REFUSED
    os.makedirs(args.out, exist_ok=True)
    started = time.monotonic()
    refused_paths = {p for p, _ in refused}
    results = []
    failed = []
    for path, outcome in in_pool(args, evaluate_one,
                                 [p for p in paths if p not in refused_paths], "evaluate"):
        if isinstance(outcome, Exception):
            failed.append(path)
            sys.stderr.write("\nevaluate: %s: not evaluated: %s\n" % (path, outcome))
        else:
            results += outcome
    if not results:
        return EXIT_FAILED
    status = write_outputs(args, results, recorded)
    progress("evaluate: %d recordings in %.1f s (%d at a time), written to %s" % (
        len(results), time.monotonic() - started, min(args.jobs, len(paths)), args.out))
    if sys.stderr.isatty():
        sys.stderr.write("\n")
    if refused or failed:
        sys.stderr.write("evaluate: %d of %d recordings not evaluated (above); the tables hold "
                         "the others\n" % (len(refused) + len(failed), len(paths)))
    if failed or status:
        return EXIT_FAILED
    return EXIT_REFUSED if refused else 0


def write_outputs(args, results, recorded):
    means = figures.group_means(results)
    attributions = sorted({r["attribution"] for r in results if r["attribution"]})
    summary = os.path.join(args.out, "summary.png")
    plots.summary_plot(summary, results, means, CONDITIONS, "; ".join(attributions))
    text = figures.table(results, means)
    with open(os.path.join(args.out, "table.md"), "w", encoding="utf-8") as f:
        f.write(text)
        for a in attributions:
            f.write("\n" + figures.markdown_text(a) + "; figures derived from it.\n")
    lines = figures.figure_lines(results, means, attributions)
    with open(os.path.join(args.out, "figures.txt"), "w", encoding="utf-8") as f:
        f.write(lines)
    if args.html:
        index_page.write_index(os.path.join(args.out, "index.html"), results, means,
                               attributions)
    sys.stdout.write(text)
    for r in results:
        if any(r["clamped"].values()):
            sys.stdout.write("%s: values clamped to int16: %s\n" % (r["name"], r["clamped"]))
        if r["part_of"]:
            sys.stdout.write("%s: a part of %s from %.3f s, between its gaps\n" % (
                r["name"], r["source"], r["start_s"]))
    if args.record:
        with open(args.record, "w", encoding="utf-8") as f:
            f.write(lines)
    if recorded is not None:
        failures = figures.check(results, means, recorded[0], args.check)
        for png in [summary] + [p for r in results for p in r["plots"]]:
            if not plots.looks_drawn(png):
                failures.append("plot missing or blank: %s" % png)
        for failure in failures:
            sys.stderr.write("evaluate: %s\n" % failure)
        if failures:
            return EXIT_FAILED
        sys.stderr.write("evaluate: every figure within %.2f deg of %s, every plot drawn\n" % (
            figures.TOLERANCE_DEG, args.check))
    return 0

"""The evaluation's figures as text: the means over all recordings and per
BROAD group, table.md (Markdown), figures.txt (four decimals, the form --check,
--record and --compare read), and the check against recorded figures.

figures.txt's column line ("# recording condition total heading ...") names
its figures, so a file recorded before a figure kind existed is checked on the
kinds it holds; a file without that line holds the six RMSE figures.
"""

import math

import numpy as np

import disturbance
import recording
from scoring import CONVERGED_DEG, CONVERGENCE_KEY, FIGURE_KEYS, RMSE_KEYS

CONDITIONS = {"stored": "stored calibration", "first": "first start"}
MEAN_PREFIX = "mean:"  # figures.txt names of the means: mean:all, mean:undisturbed, ...
COLUMN_LINE = "# recording condition "
TOLERANCE_DEG = 0.01
TOLERANCE_S = 0.005  # half a cycle: a move by one cycle is seen
MARKDOWN_SPECIAL = "\\`*_[]|#~!"


class FiguresError(Exception):
    """A figures file that cannot be read; the message names file and line."""


def tolerance(key):
    return TOLERANCE_S if key == CONVERGENCE_KEY else TOLERANCE_DEG


def column_name(key):
    return key.replace(" ", "_")


def group_means(results):
    """[(name, label, {condition: {key: mean}}, count)] over all recordings and
    per BROAD group, each mean over the recordings that have the figure."""
    groups = [("all", "all recordings", results)]
    for group, first, last in recording.BROAD_GROUPS:
        members = [r for r in results if r["group"] == group]
        if members:
            groups.append((group, "BROAD %s (%02d-%02d)" % (group, first, last), members))
    means = []
    for name, label, members in groups:
        figures = {}
        for c in CONDITIONS:
            figures[c] = {}
            for k in FIGURE_KEYS:
                values = [r["figures"][c].get(k, math.nan) for r in members]
                values = [v for v in values if not math.isnan(v)]
                figures[c][k] = float(np.mean(values)) if values else float("nan")
        means.append((name, label, figures, len(members)))
    return means


def fmt(v, digits=2):
    return "-" if v is None or (isinstance(v, float) and math.isnan(v)) else "%.*f" % (digits, v)


def markdown_text(s):
    """s as literal text in a Markdown table cell: HTML's specials as entities,
    Markdown's escaped, a line break as a space."""
    s = s.replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;")
    s = " ".join(s.splitlines())
    return "".join("\\" + c if c in MARKDOWN_SPECIAL else c for c in s)


def table(results, means):
    lines = ["| recording | start | total RMSE, deg | heading | inclination | total max | "
             "total p95 | converged, s | compass azimuth | pitch | roll | "
             "first offsets found, s | final offsets x y z | disturbed, % |",
             "|---|---|---|---|---|---|---|---|---|---|---|---|---|---|"]

    def figures(f):
        return " | ".join([fmt(f["total"]), fmt(f["heading"]), fmt(f["inclination"]),
                           fmt(f["total max"], 1), fmt(f["total p95"], 1),
                           fmt(f[CONVERGENCE_KEY]), fmt(f["compass azimuth"], 1),
                           fmt(f["compass pitch"], 1), fmt(f["compass roll"], 1)])

    for r in results:
        for c, what in CONDITIONS.items():
            lines.append("| %s | %s | %s | %s | %s | %s |" % (
                markdown_text(r["name"]), what, figures(r["figures"][c]),
                fmt(r["first_offsets_s"][c]),
                " ".join(str(v) for v in r["final_offsets"][c]), fmt(r["disturbed_percent"], 1)))
    for _, label, f, count in means:
        for c, what in CONDITIONS.items():
            lines.append("| mean of %d, %s | %s | %s | | | |" % (count, label, what, figures(f[c])))
    notes = ["%s: no error figures: %s" % (markdown_text(r["name"]), r["missing"])
             for r in results if r["missing"]]
    notes.append("max, p95: the largest total error and its 95th percentile over the scored "
                 "cycles; converged: the time after which the total error stays under %.0f deg "
                 "(- where it does not)" % CONVERGED_DEG)
    notes.append("disturbed: the share of the movement where the " + disturbance.DESCRIPTION +
                 " (- without a reference attitude)")
    notes.append("means: over the recordings that have the figure")
    return "\n".join(lines) + "\n\n" + "".join(n + ".\n\n" for n in notes)


def figure_lines(results, means, attributions):
    lines = ["# Per recording and start condition, over the scored movement cycles: the RMSE",
             "# in degrees of fusiond's attitude (total, heading, inclination) and of the",
             "# compass's angles; the largest and the 95th percentile of the attitude's errors;",
             "# the convergence time in s. Then their means over all recordings and per BROAD",
             "# group (nan: no figure)."]
    lines += ["# %s; figures derived from it." % a for a in attributions]
    lines.append(COLUMN_LINE + " ".join(column_name(k) for k in FIGURE_KEYS))
    rows = [(r["name"], r["figures"]) for r in results]
    rows += [(MEAN_PREFIX + name, f) for name, _, f, _ in means]
    for name, figures in rows:
        for c in CONDITIONS:
            lines.append("%s %s %s" % (name, c, " ".join(
                "%.4f" % figures[c][k] for k in FIGURE_KEYS)))
    return "\n".join(lines) + "\n"


def read_figures(path):
    """({(name, condition): {key: value}}, [keys], [attribution lines]) of a
    figures file. A name may hold spaces: the condition and the figures are the
    last cells of a line."""
    keys = list(RMSE_KEYS)
    by_column = {column_name(k): k for k in FIGURE_KEYS}
    recorded = {}
    attributions = []
    try:
        with open(path, encoding="utf-8") as f:
            text = f.read()
    except (OSError, UnicodeDecodeError) as e:
        raise FiguresError("%s: cannot be read (%s)" % (path, getattr(e, "strerror", None) or e))
    for number, line in enumerate(text.splitlines(), 1):
        if line.startswith(COLUMN_LINE):
            columns = line[len(COLUMN_LINE):].split()
            unknown = [c for c in columns if c not in by_column]
            if unknown or not columns:
                raise FiguresError("%s: line %d: unknown figure %s" % (
                    path, number, ", ".join(unknown) or "(none named)"))
            keys = [by_column[c] for c in columns]
            continue
        if line.startswith("#"):
            if line.endswith("; figures derived from it."):
                attributions.append(line[2:-len("; figures derived from it.")])
            continue
        if not line.strip():
            continue
        cells = line.rsplit(None, 1 + len(keys))
        if len(cells) != 2 + len(keys) or cells[1] not in CONDITIONS:
            raise FiguresError("%s: line %d: expected a name, one of %s and %d figures" % (
                path, number, ", ".join(CONDITIONS), len(keys)))
        try:
            values = [float(v) for v in cells[2:]]
        except ValueError:
            raise FiguresError("%s: line %d: a figure is not a number" % (path, number)) from None
        recorded[(cells[0].strip(), cells[1])] = dict(zip(keys, values))
    return recorded, keys, attributions


def same_figure(got, expected, key):
    if math.isnan(got) or math.isnan(expected):
        return math.isnan(got) and math.isnan(expected)
    return abs(got - expected) <= tolerance(key)


def check(results, means, recorded, path):
    """What differs from the recorded figures (read_figures' first value)."""
    failures = []
    rows = [(r["name"], r["figures"]) for r in results]
    recorded_names = {n for n, _ in recorded if not n.startswith(MEAN_PREFIX)}
    # The means are comparable only over the same recordings.
    if recorded_names == {r["name"] for r in results}:
        rows += [(MEAN_PREFIX + name, f) for name, _, f, _ in means]
    for name, figures in rows:
        for c in CONDITIONS:
            want = recorded.get((name, c))
            if want is None:
                failures.append("%s, %s: no recorded figures in %s" % (name, c, path))
                continue
            for key, expected in want.items():
                got = figures[c][key]
                if not same_figure(got, expected, key):
                    failures.append("%s, %s, %s: %.4f %s, recorded %.4f" % (
                        name, CONDITIONS[c], key, got,
                        "s" if key == CONVERGENCE_KEY else "deg", expected))
    evaluated = {(r["name"], c) for r in results for c in CONDITIONS}
    for name, condition in sorted(set(recorded) - evaluated):
        if not name.startswith(MEAN_PREFIX):
            failures.append("%s, %s: recorded in %s but not evaluated (recording missing?)" % (
                name, condition, path))
    return failures

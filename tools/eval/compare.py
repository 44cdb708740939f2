"""evaluate --compare A B: two runs of the evaluation side by side.

A and B are evaluation outputs (folders holding figures.txt) or builds
(folders holding tools/rig/rig_runner, each evaluated first, with the same
recordings and options, into OUT/a and OUT/b). Writes to OUT:

- compare.md: per recording and start condition every figure in A and B and
  the difference B - A, the rows that got worse (total RMSE) first, then the
  means;
- NAME-compare.png: both runs' error curves overlaid, per start condition,
  from their per-cycle files (--cycles) or replay pages (--html);
- NAME.html: B's replay page with A's error curves overlaid on its timeline,
  where B has a page.
"""

import copy
import math
import os

import numpy as np

import cycles_csv
import figures
import page
import plots
import rig_run
from figures import CONDITIONS, MEAN_PREFIX, fmt, markdown_text
from scoring import CONVERGENCE_KEY, KINDS

FIGURES_FILE = "figures.txt"
ORDER_KEY = "total"  # what "worse" is measured by
# What the comparison prints; compare.md holds every figure.
PRINTED_KEYS = ("total", "heading", "inclination", "total max", "total p95", CONVERGENCE_KEY)


class Refused(Exception):
    """Input refused before any work."""


def kind_of(path):
    if os.path.isfile(os.path.join(path, FIGURES_FILE)):
        return "output"
    if os.path.isfile(rig_run.runner_path(path)):
        return "build"
    raise Refused("%s: neither an evaluation output (no %s) nor a build (no %s)" % (
        path, FIGURES_FILE, os.path.relpath(rig_run.runner_path(path), path)))


def run(args, evaluate):
    """The comparison of args.compare into args.out; the exit status.
    evaluate(args) evaluates builds first."""
    kinds = [kind_of(p) for p in args.compare]
    if args.recordings and "build" not in kinds:
        raise Refused("recordings given, but %s and %s are evaluation outputs: recordings are "
                      "evaluated only with a build" % tuple(args.compare))
    out = os.path.abspath(args.out)
    for p in args.compare:
        if os.path.abspath(p) == out:
            raise Refused("%s: the comparison would overwrite what it compares; give another "
                          "--out" % p)
    folders = []
    for side, path, kind in zip("ab", args.compare, kinds):
        if kind == "output":
            folders.append(path)
            continue
        sub = copy.copy(args)
        sub.compare, sub.build, sub.cycles = None, path, True
        sub.out = os.path.join(out, side)
        sub.check = sub.record = None
        status = evaluate(sub)
        if status != 0:
            return status
        folders.append(sub.out)
    labels = [os.path.basename(os.path.normpath(p)) or p for p in args.compare]
    if labels[0] == labels[1]:
        labels = list(args.compare)
    os.makedirs(out, exist_ok=True)
    return write(folders, labels, out)


def read(folder):
    try:
        return figures.read_figures(os.path.join(folder, FIGURES_FILE))
    except figures.FiguresError as e:
        raise Refused(str(e)) from None


def difference(a, b):
    return b - a if not (math.isnan(a) or math.isnan(b)) else math.nan


def rows_of(a, b, keys):
    """[(name, condition, {key: (A, B, B - A)})], the recordings worse first."""
    rows = []
    for name, condition in a:
        if (name, condition) in b:
            rows.append((name, condition, {k: (a[(name, condition)][k], b[(name, condition)][k],
                                               difference(a[(name, condition)][k],
                                                          b[(name, condition)][k]))
                                           for k in keys}))

    def order(row):
        if row[0].startswith(MEAN_PREFIX):
            return (True, False, 0)  # the means stay in their order, after the recordings
        d = row[2][ORDER_KEY][2]
        return (False, math.isnan(d), -d if not math.isnan(d) else 0)
    return sorted(rows, key=order)


def table(rows, keys, labels):
    head = ["recording", "start"]
    for k in keys:
        what = "converged, s" if k == CONVERGENCE_KEY else k + ", deg"
        head += ["%s: %s" % (what, labels[0]), labels[1], "B - A"]
    lines = ["| " + " | ".join(markdown_text(h) for h in head) + " |",
             "|" + "---|" * len(head)]
    for name, condition, values in rows:
        cells = [markdown_text(name), CONDITIONS[condition]]
        for k in keys:
            a, b, d = values[k]
            cells += [fmt(a), fmt(b), "-" if math.isnan(d) else "%+.2f" % d]
        lines.append("| " + " | ".join(cells) + " |")
    return "\n".join(lines) + "\n"


def run_errors(folder, name):
    """{condition: {kind: per-cycle errors}} of a run, from its per-cycle files,
    else its replay page; None when it has neither."""
    files = [os.path.join(folder, cycles_csv.file_name(name, c)) for c in CONDITIONS]
    if all(os.path.isfile(f) for f in files):
        out = {}
        for c, f in zip(CONDITIONS, files):
            columns = cycles_csv.read_columns(f, ["%s_deg" % k for k in KINDS])
            out[c] = {k: columns["%s_deg" % k] for k in KINDS}
        return out
    html = os.path.join(folder, name + ".html")
    if os.path.isfile(html):
        data, _ = page.read_page(html)
        return {c["key"]: {k: np.array([math.nan if v is None else v for v in c["errors"][k]])
                           for k in KINDS} for c in data["conditions"]}
    return None


def write(folders, labels, out):
    a, keys_a, attributions_a = read(folders[0])
    b, keys_b, attributions_b = read(folders[1])
    keys = [k for k in keys_a if k in keys_b]
    attributions = sorted(set(attributions_a) | set(attributions_b))
    rows = rows_of(a, b, keys)
    notes = []
    for name, condition in sorted(set(a) ^ set(b)):
        if not name.startswith(MEAN_PREFIX):
            where = labels[0] if (name, condition) in a else labels[1]
            notes.append("%s, %s: only in %s" % (name, CONDITIONS[condition], where))
    worse = [r for r in rows if not r[0].startswith(MEAN_PREFIX) and
             r[2][ORDER_KEY][2] > figures.TOLERANCE_DEG]
    notes.insert(0, "A = %s, B = %s; %d of %d recording and start rows worse in B by more "
                 "than %.2f deg of %s RMSE" % (
                     labels[0], labels[1], len(worse),
                     len([r for r in rows if not r[0].startswith(MEAN_PREFIX)]),
                     figures.TOLERANCE_DEG, ORDER_KEY))
    names = sorted({n for n, _ in a if (n, "stored") in b and not n.startswith(MEAN_PREFIX)})
    unseen = [name for name in names if not overlay(folders, labels, out, name, attributions)]
    if unseen:
        notes.append("no error curves overlaid for %s: a run has neither per-cycle files "
                     "(--cycles) nor a replay page (--html) of it, or their cycles differ" %
                     ", ".join(unseen))
    foot = "\n" + "".join(markdown_text(n) + ".\n\n" for n in notes)
    foot += "".join(markdown_text(a) + "; figures derived from it.\n" for a in attributions)
    with open(os.path.join(out, "compare.md"), "w", encoding="utf-8") as f:
        f.write(table(rows, keys, labels) + foot)
    print(table(rows, [k for k in keys if k in PRINTED_KEYS], labels) + foot, end="")
    return 0


def overlay(folders, labels, out, name, attributions):
    """The overlaid plot and page of one recording; whether they were drawn."""
    errors = [run_errors(f, name) for f in folders]
    if errors[0] is None or errors[1] is None:
        return False
    if len(errors[0]["stored"]["total"]) != len(errors[1]["stored"]["total"]):
        return False
    plots.compare_plot(os.path.join(out, name + "-compare.png"), name, errors, labels,
                       CONDITIONS, "; ".join(attributions))
    page_b = os.path.join(folders[1], name + ".html")
    if os.path.isfile(page_b):
        page.with_other_run(os.path.join(out, name + ".html"), page_b, labels[0], errors[0])
    return True

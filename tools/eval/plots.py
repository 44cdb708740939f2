"""The evaluation's PNG plots. Every figure made from a recording that carries
an attribution (BROAD's) shows it at its foot."""

import textwrap

import matplotlib

matplotlib.use("Agg")
# Names and attributions are text: a "$" in a file name is no formula.
matplotlib.rcParams["text.parse_math"] = False
import matplotlib.pyplot as plt  # noqa: E402
import numpy as np  # noqa: E402

import disturbance  # noqa: E402
import recording  # noqa: E402

DPI = 100
ERROR_LIMIT_DEG = 180.0
LEGEND_HEADROOM = 1.45  # the error axis reaches this far above the largest error, so the legend clears the curves
COLORS = {"total": "tab:red", "heading": "tab:blue", "inclination": "tab:green"}
CONDITION_STYLE = {"stored": "-", "first": "--"}
MOVEMENT_COLOR = "0.92"
DISTURBANCE_COLOR = "tab:orange"
OFFSET_CLOSE_VIEW_COUNTS = 40  # around the true or final offsets
# No hand turns a device this far in one 10 ms cycle: a larger step of an
# angle is a wrap-around (or the azimuth's jump near the vertical) and is not
# drawn as a line.
ANGLE_STEP_BREAK_DEG = 90.0
INDICATOR_ANGLE_LIMIT_DEG = 90.0  # the disturbance panel's scale
TITLE_WRAP_CHARACTERS = 150  # a long title at 8 points across a 12 inch figure
SUMMARY_ROW_INCHES = 0.3  # one recording's row in the summary
SUMMARY_FRAME_INCHES = 1.9  # title, axis labels, legend and attribution
SUMMARY_MISSING_COLOR = "0.45"
GROUP_SHADES = {"undisturbed": "#e8f3e8", "disturbed": "#fbeadb"}  # BROAD's groups


def _attribute(fig, attribution):
    if attribution:
        fig.text(0.01, 0.005, attribution + "; figure derived from it.", fontsize=7,
                 color="0.3", ha="left", va="bottom")


def _spans(t, flags):
    """(start, end) times of the runs where flags is set."""
    flags = np.asarray(flags, dtype=bool)
    if not flags.any():
        return []
    edges = np.diff(np.concatenate([[0], flags.astype(np.int8), [0]]))
    starts = np.nonzero(edges == 1)[0]
    ends = np.nonzero(edges == -1)[0] - 1
    return [(t[s], t[e]) for s, e in zip(starts, ends)]


def _mark(ax, t, movement, disturbed=None):
    for a, b in _spans(t, movement):
        ax.axvspan(a, b, color=MOVEMENT_COLOR, zorder=0, lw=0)
    if disturbed is not None:
        for a, b in _spans(t, disturbed):
            # A span of one cycle is still seen.
            ax.axvspan(a, max(b, a + 0.002 * (t[-1] - t[0])), color=DISTURBANCE_COLOR,
                       alpha=0.35, zorder=0, lw=0)


def _unwrapped_gaps(values, limit=ANGLE_STEP_BREAK_DEG):
    """The values with NaN where they step by more than limit, so that a wrap
    is not drawn as a line across the plot."""
    v = np.array(values, dtype=np.float64)
    jumps = np.nonzero(np.abs(np.diff(v)) > limit)[0]
    v[jumps + 1] = np.nan
    return v


def errors_plot(path, rec, t, movement, indicator, runs, labels, motion):
    """Per condition: the three errors over time, the accuracy class beside;
    below them the motion (rotation rate and |acc|) and the disturbance
    indicator."""
    n = len(runs)
    fig = plt.figure(figsize=(12, 3.6 * n + 4.2), dpi=DPI)
    grid = fig.add_gridspec(2 * n + 2, 1, height_ratios=[4, 1] * n + [2.0, 2.2], hspace=0.5)
    disturbed = indicator.disturbed
    ax = None
    for i, (condition, run) in enumerate(runs.items()):
        ax = fig.add_subplot(grid[2 * i], sharex=ax)
        _mark(ax, t, movement, disturbed)
        for kind in ("total", "heading", "inclination"):
            ax.plot(t, run.errors[kind], lw=0.7, color=COLORS[kind],
                    label="%s (RMSE %.2f deg)" % (kind, run.figures[kind]))
        known = np.isfinite(run.errors["total"])
        if known.any():
            ax.set_ylim(0, min(ERROR_LIMIT_DEG, max(5.0, run.errors["total"][known].max() * LEGEND_HEADROOM)))
        else:
            ax.set_ylim(0, 5.0)
            ax.text(0.5, 0.5, "no reference attitude in this recording: no errors",
                    transform=ax.transAxes, ha="center", va="center", fontsize=9)
        ax.set_xlim(t[0], t[-1])
        ax.set_ylabel("error, deg")
        ax.set_title("%s: %s" % (rec.name, labels[condition]), fontsize=10, loc="left")
        handles, names = ax.get_legend_handles_labels()
        handles += [plt.Rectangle((0, 0), 1, 1, color=MOVEMENT_COLOR),
                    plt.Rectangle((0, 0), 1, 1, color=DISTURBANCE_COLOR, alpha=0.35)]
        names += ["movement (scored)", "field disturbed (below)"]
        ax.legend(handles, names, fontsize=7, loc="upper right", ncol=3)
        acc = fig.add_subplot(grid[2 * i + 1], sharex=ax)
        acc.step(t, run.accuracy, where="post", lw=0.8, color="0.2")
        acc.set_ylim(-0.3, 3.3)
        acc.set_yticks([0, 1, 2, 3])
        acc.set_ylabel("accuracy class", fontsize=8)
    _motion_panel(fig.add_subplot(grid[2 * n], sharex=ax), t, movement, motion)
    dist = fig.add_subplot(grid[2 * n + 1], sharex=ax)
    _mark(dist, t, movement, disturbed)
    dist.plot(t, indicator.angle_deg, lw=0.6, color="tab:purple",
              label="field direction in the earth frame from its median, deg")
    dist.axhline(disturbance.ANGLE_LIMIT_DEG, color="tab:purple", lw=0.8, ls=":")
    dist.set_ylim(0, INDICATOR_ANGLE_LIMIT_DEG)
    dist.set_ylabel("angle, deg", fontsize=8)
    strength = dist.twinx()
    strength.plot(t, indicator.strength_percent, lw=0.6, color="tab:brown",
                  label="field strength from its median, %")
    for limit in (-disturbance.STRENGTH_LIMIT_PERCENT, disturbance.STRENGTH_LIMIT_PERCENT):
        strength.axhline(limit, color="tab:brown", lw=0.8, ls=":")
    strength.set_ylim(-3 * disturbance.STRENGTH_LIMIT_PERCENT,
                      3 * disturbance.STRENGTH_LIMIT_PERCENT)
    strength.set_ylabel("strength, %", fontsize=8)
    dist.set_title(textwrap.fill("Disturbance indicator; shaded where the " +
                                 disturbance.DESCRIPTION + " (dotted: the limits)",
                                 TITLE_WRAP_CHARACTERS), fontsize=8, loc="left")
    handles = dist.get_legend_handles_labels()[0] + strength.get_legend_handles_labels()[0]
    dist.legend(handles, [h.get_label() for h in handles], fontsize=7, loc="upper right", ncol=2)
    dist.set_xlabel("time since the first sample, s", fontsize=8)
    _attribute(fig, rec.attribution)
    fig.savefig(path)
    plt.close(fig)


def _motion_panel(ax, t, movement, motion):
    """The rotation rate and |acc| fusiond got: the blend follows the compass
    only below its rate limit."""
    rate, acc = motion
    _mark(ax, t, movement)
    ax.plot(t, rate, lw=0.5, color="tab:cyan", label="rotation rate, deg/s")
    ax.set_ylabel("rate, deg/s", fontsize=8)
    ax.set_ylim(0, max(100.0, float(np.nanmax(rate)) * 1.1) if len(rate) else 100.0)
    g = ax.twinx()
    g.plot(t, acc, lw=0.5, color="0.35", label="|acc|, g")
    g.set_ylabel("|acc|, g", fontsize=8)
    handles = ax.get_legend_handles_labels()[0] + g.get_legend_handles_labels()[0]
    ax.legend(handles, [h.get_label() for h in handles], fontsize=7, loc="upper right", ncol=2)
    ax.set_title("Motion fusiond got (gyro 0.07 deg/s per count, acc 1024 counts per g)",
                 fontsize=8, loc="left")


def compare_plot(path, name, errors, labels, conditions, attribution):
    """Per start condition the total and heading errors of two runs overlaid."""
    fig, axes = plt.subplots(len(conditions), 1, figsize=(12, 3.4 * len(conditions) + 0.6),
                             dpi=DPI, sharex=True, squeeze=False)
    t = np.arange(len(errors[0]["stored"]["total"])) * recording.CYCLE_S
    for ax, condition in zip(axes[:, 0], conditions):
        top = 5.0
        for run, label, style in zip(errors, labels, ("-", "--")):
            for kind in ("total", "heading"):
                e = np.asarray(run[condition][kind], dtype=np.float64)
                ax.plot(t, e, lw=0.7, ls=style, color=COLORS[kind], alpha=1.0 if style == "-"
                        else 0.8, label="%s, %s" % (kind, label))
                if np.isfinite(e).any():
                    top = max(top, float(np.nanmax(e)) * LEGEND_HEADROOM)
        ax.set_ylabel("error, deg")
        ax.set_title("%s: %s, %s (solid) against %s (dashed)" % (
            name, conditions[condition], labels[0], labels[1]), fontsize=10, loc="left")
        ax.legend(fontsize=7, loc="upper right", ncol=2)
        ax.set_ylim(0, min(ERROR_LIMIT_DEG, top))
    axes[-1, 0].set_xlabel("time since the first sample, s")
    axes[-1, 0].set_xlim(t[0], t[-1] if len(t) > 1 else 1.0)
    fig.tight_layout(rect=(0, 0.03, 1, 1))
    _attribute(fig, attribution)
    fig.savefig(path)
    plt.close(fig)


def angles_plot(path, rec, t, movement, truth_angles, runs, labels):
    """Azimuth, pitch and roll of the compass against the truth's, the scored
    movement shaded."""
    names = ("azimuth", "pitch", "roll")
    fig, axes = plt.subplots(3, 1, figsize=(12, 8.5), dpi=DPI, sharex=True)
    for ax, name, truth in zip(axes, names, truth_angles):
        _mark(ax, t, movement)
        ax.plot(t, _unwrapped_gaps(truth), lw=1.2, color="0.15",
                label="truth (optical reference)")
        for condition, run in runs.items():
            ax.plot(t, _unwrapped_gaps(run.angles[name]), lw=0.6, ls=CONDITION_STYLE[condition],
                    label="compass, %s (RMSE %.1f deg)" % (labels[condition],
                                                           run.figures["compass " + name]))
        ax.set_ylabel(name + ", deg")
        ax.legend(fontsize=7, loc="upper right")
    axes[0].set_ylim(0, 360)
    axes[0].set_title("%s: the compass's azimuth, pitch and roll against the truth (shaded: "
                      "the scored movement)" % rec.name, fontsize=10, loc="left")
    axes[-1].set_xlabel("time since the first sample, s")
    axes[-1].set_xlim(t[0], t[-1])
    fig.tight_layout(rect=(0, 0.02, 1, 1))
    _attribute(fig, rec.attribution)
    fig.savefig(path)
    plt.close(fig)


def offsets_plot(path, rec, t, runs, labels, true_offsets):
    """The compass's magnetometer offsets over time: the whole range, and a
    close view around the true offsets (or the final ones)."""
    fig, axes = plt.subplots(2, 1, figsize=(12, 7), dpi=DPI, sharex=True,
                             gridspec_kw={"height_ratios": [1, 1.4]})
    colors = ("tab:red", "tab:green", "tab:blue")
    for ax in axes:
        for condition, run in runs.items():
            for i, axis in enumerate("xyz"):
                ax.step(t, run.offsets[:, i], where="post", lw=1.0,
                        ls=CONDITION_STYLE[condition], color=colors[i],
                        label="%s, %s" % (axis, labels[condition]))
        if true_offsets is not None:
            for i, v in enumerate(true_offsets):
                ax.axhline(v, color=colors[i], lw=3, alpha=0.2)
        ax.set_ylabel("offset, counts (10 per uT)")
    centre = (np.array(true_offsets, dtype=float) if true_offsets is not None
              else next(iter(runs.values())).offsets[-1].astype(float))
    axes[1].set_ylim(centre.min() - OFFSET_CLOSE_VIEW_COUNTS, centre.max() + OFFSET_CLOSE_VIEW_COUNTS)
    axes[1].set_title("close view", fontsize=9, loc="left")
    axes[0].set_title("%s: magnetometer offsets the compass uses%s" % (
        rec.name, "" if true_offsets is None else " (wide pale lines: true offsets)"),
        fontsize=10, loc="left")
    axes[0].legend(fontsize=7, ncol=2, loc="upper right")
    axes[1].set_xlim(t[0], t[-1])
    axes[1].set_xlabel("time since the first sample, s")
    fig.tight_layout(rect=(0, 0.03, 1, 1))
    _attribute(fig, rec.attribution)
    fig.savefig(path)
    plt.close(fig)


def summary_plot(path, results, means, labels, attribution):
    fig = summary_figure(results, means, labels, attribution)
    fig.savefig(path)
    plt.close(fig)


def summary_figure(results, means, labels, attribution):
    """One row per recording and one per mean, the three errors side by side,
    each with a bar per start condition; BROAD's groups marked. A figure that
    does not exist is not drawn: its row says why."""
    kinds = ("total", "heading", "inclination")
    conditions = list(labels)
    rows = [(r["name"], r["figures"], r["group"], r["missing"]) for r in results]
    rows += [("mean of %d, %s" % (count, label), f, "mean", None) for _, label, f, count in means]
    height = SUMMARY_FRAME_INCHES + SUMMARY_ROW_INCHES * (len(rows) + 0.6)
    fig, axes = plt.subplots(1, len(kinds), figsize=(13, height), dpi=DPI, sharey=True)
    y = np.arange(len(rows), dtype=float)
    y[len(results):] += 0.6  # a gap before the means
    bar = 0.8 / len(conditions)
    for ax, kind in zip(axes, kinds):
        top = np.nanmax([f[c][kind] for _, f, _, _ in rows for c in conditions] + [1.0])
        _shade_groups(ax, y, [g for _, _, g, _ in rows])
        for i, condition in enumerate(conditions):
            values = np.array([f[condition][kind] for _, f, _, _ in rows])
            drawn = ~np.isnan(values)
            pos = y - 0.4 + bar * (i + 0.5)
            bars = ax.barh(pos[drawn], values[drawn], bar, color=COLORS[kind],
                           alpha=1.0 if i == 0 else 0.45, hatch=None if i == 0 else "//",
                           edgecolor="white" if i == 0 else COLORS[kind], lw=0.3,
                           label=labels[condition])
            ax.bar_label(bars, fmt="%.1f", fontsize=6, padding=2)
        for row, (_, f, _, missing) in zip(y, rows):
            if all(np.isnan(f[c][kind]) for c in conditions):
                ax.text(0.01 * top, row, "no figure: " + (missing or "none of its recordings "
                                                          "has one"),
                        va="center", fontsize=6.5, color=SUMMARY_MISSING_COLOR, style="italic")
        ax.set_xlim(0, top * 1.15)
        ax.set_title(kind, fontsize=10, color=COLORS[kind])
        ax.set_xlabel("RMSE over the movement, deg", fontsize=8)
        ax.grid(axis="x", color="0.85", lw=0.5)
        ax.set_axisbelow(True)
        ax.tick_params(axis="x", labelsize=7)
    axes[0].set_yticks(y)
    axes[0].set_yticklabels([name for name, _, _, _ in rows], fontsize=7)
    axes[0].set_ylim(y[-1] + 0.7, -0.7)
    handles = [plt.Rectangle((0, 0), 1, 1, facecolor="0.35", edgecolor="0.35",
                             alpha=1.0 if i == 0 else 0.45, hatch=None if i == 0 else "//")
               for i in range(len(conditions))]
    names = [labels[c] for c in conditions]
    for group, first, last in recording.BROAD_GROUPS:
        if any(r["group"] == group for r in results):
            handles.append(plt.Rectangle((0, 0), 1, 1, color=GROUP_SHADES[group]))
            names.append("BROAD %s trials (%02d-%02d)" % (group, first, last))
    fig.legend(handles, names, loc="upper right", ncol=len(names), fontsize=8,
               bbox_to_anchor=(0.99, 1.0 - 0.3 / height), frameon=False)
    fig.suptitle("fusiond's attitude against the optical reference, per recording and start "
                 "(means: over the recordings with a figure)", fontsize=10, x=0.01, y=1.0 - 0.1 /
                 height, ha="left", va="top")
    fig.tight_layout(rect=(0, 0.3 / height, 1, 1.0 - 0.65 / height))
    _attribute(fig, attribution)
    return fig


def _shade_groups(ax, y, groups):
    """A background band per row of a BROAD group, in the group's shade."""
    for row, group in zip(y, groups):
        if group in GROUP_SHADES:
            ax.axhspan(row - 0.5, row + 0.5, color=GROUP_SHADES[group], zorder=0, lw=0)


def looks_drawn(path):
    """True when the PNG exists and is more than one flat colour."""
    try:
        image = plt.imread(path)
    except (OSError, ValueError, SyntaxError):
        return False
    return image.size > 0 and image.reshape(-1, image.shape[-1]).std(axis=0).max() > 0.01

"""The evaluation's PNG plots. Every figure made from a recording that carries
an attribution (BROAD's) shows it at its foot."""

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402
import numpy as np  # noqa: E402

DPI = 100
ERROR_LIMIT_DEG = 180.0
LEGEND_HEADROOM = 1.45  # the error axis reaches this far above the largest error, so the legend clears the curves
COLORS = {"total": "tab:red", "heading": "tab:blue", "inclination": "tab:green"}
CONDITION_STYLE = {"stored": "-", "first": "--"}
MOVEMENT_COLOR = "0.92"
DISTURBANCE_COLOR = "tab:orange"
OFFSET_CLOSE_VIEW_COUNTS = 40  # around the true or final offsets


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


def _mark(ax, t, movement, disturbed):
    for a, b in _spans(t, movement):
        ax.axvspan(a, b, color=MOVEMENT_COLOR, zorder=0, lw=0)
    for a, b in _spans(t, disturbed):
        ax.axvspan(a, b, color=DISTURBANCE_COLOR, alpha=0.18, zorder=0, lw=0)


def _unwrapped_gaps(values, limit=180.0):
    """The values with NaN where they jump by more than limit (a wrap), so that
    a line is not drawn across the plot."""
    v = np.array(values, dtype=np.float64)
    jumps = np.nonzero(np.abs(np.diff(v)) > limit)[0]
    v[jumps + 1] = np.nan
    return v


def errors_plot(path, rec, t, movement, disturbed, disturbance_label, runs, labels):
    """Per condition: the three errors over time, the accuracy class beside."""
    n = len(runs)
    fig = plt.figure(figsize=(12, 3.6 * n + 0.6), dpi=DPI)
    grid = fig.add_gridspec(2 * n, 1, height_ratios=[4, 1] * n, hspace=0.45)
    for i, (condition, run) in enumerate(runs.items()):
        ax = fig.add_subplot(grid[2 * i])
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
                    plt.Rectangle((0, 0), 1, 1, color=DISTURBANCE_COLOR, alpha=0.18)]
        names += ["movement (scored)", disturbance_label]
        ax.legend(handles, names, fontsize=7, loc="upper right", ncol=3)
        acc = fig.add_subplot(grid[2 * i + 1], sharex=ax)
        acc.step(t, run.accuracy, where="post", lw=0.8, color="0.2")
        acc.set_ylim(-0.3, 3.3)
        acc.set_yticks([0, 1, 2, 3])
        acc.set_ylabel("accuracy", fontsize=8)
        acc.set_xlabel("time since the first sample, s", fontsize=8)
    _attribute(fig, rec.attribution)
    fig.savefig(path)
    plt.close(fig)


def angles_plot(path, rec, t, truth_angles, runs, labels):
    """Azimuth, pitch and roll of the compass against the truth's."""
    names = ("azimuth", "pitch", "roll")
    fig, axes = plt.subplots(3, 1, figsize=(12, 8.5), dpi=DPI, sharex=True)
    for ax, name, truth in zip(axes, names, truth_angles):
        ax.plot(t, _unwrapped_gaps(truth), lw=1.2, color="0.15",
                label="truth (optical reference)")
        for condition, run in runs.items():
            ax.plot(t, _unwrapped_gaps(run.angles[name]), lw=0.6, ls=CONDITION_STYLE[condition],
                    label="compass, %s (RMSE %.1f deg)" % (labels[condition],
                                                           run.figures["compass " + name]))
        ax.set_ylabel(name + ", deg")
        ax.legend(fontsize=7, loc="upper right")
    axes[0].set_ylim(0, 360)
    axes[0].set_title("%s: the compass's azimuth, pitch and roll against the truth" % rec.name,
                      fontsize=10, loc="left")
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


def summary_plot(path, results, labels, attribution):
    """RMSE per recording, condition and kind."""
    kinds = ("total", "heading", "inclination")
    conditions = list(labels)
    names = [r["name"] for r in results]
    fig, ax = plt.subplots(figsize=(max(8, 2.8 * len(names) + 3.5), 4.6), dpi=DPI)
    width = 0.8 / (len(kinds) * len(conditions))
    x = np.arange(len(names))
    bar = 0
    for condition in conditions:
        for kind in kinds:
            values = [r["figures"][condition][kind] for r in results]
            values = [0.0 if np.isnan(v) else v for v in values]  # no reference
            pos = x - 0.4 + width * (bar + 0.5)
            bars = ax.bar(pos, values, width, color=COLORS[kind],
                          alpha=1.0 if condition == conditions[0] else 0.45,
                          hatch=None if condition == conditions[0] else "//",
                          label="%s, %s" % (kind, labels[condition]))
            ax.bar_label(bars, fmt="%.1f", fontsize=6, padding=1)
            bar += 1
    ax.set_xticks(x)
    ax.set_xticklabels(names, fontsize=8)
    top = np.nanmax([r["figures"][c][k] for r in results for c in conditions for k in kinds]
                    + [1.0])
    ax.set_ylim(0, top * 1.12)
    ax.set_ylabel("RMSE over the movement, deg")
    ax.set_title("fusiond's attitude against the optical reference", fontsize=10, loc="left")
    ax.legend(fontsize=7, loc="upper left", bbox_to_anchor=(1.01, 1.0))
    fig.tight_layout(rect=(0, 0.04, 1, 1))
    _attribute(fig, attribution)
    fig.savefig(path)
    plt.close(fig)


def looks_drawn(path):
    """True when the PNG exists and is more than one flat colour."""
    try:
        image = plt.imread(path)
    except (OSError, ValueError, SyntaxError):
        return False
    return image.size > 0 and image.reshape(-1, image.shape[-1]).std(axis=0).max() > 0.01

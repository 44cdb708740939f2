"""What fusiond reported on one recording, scored against the reference: the
error angles per cycle and the figures over the scored cycles (the movement
with a reference attitude).

Per recording and start condition: the RMSE of the total, heading and
inclination errors and of the compass's azimuth, pitch and roll; the largest
and the 95th percentile of the three errors; and the convergence time, the
time since the first sample after which the total error stays under
CONVERGED_DEG in every scored cycle. A figure over fewer than
MIN_SCORED_CYCLES cycles is no figure (NaN): one cycle is not a mean.
"""

import numpy as np

import metrics
import recording

KINDS = ("total", "heading", "inclination")
ANGLES = ("azimuth", "pitch", "roll")
RMSE_KEYS = KINDS + tuple("compass " + a for a in ANGLES)
SPREAD_KEYS = tuple("%s %s" % (k, s) for s in ("max", "p95") for k in KINDS)
CONVERGENCE_KEY = "converged s"
FIGURE_KEYS = RMSE_KEYS + SPREAD_KEYS + (CONVERGENCE_KEY,)
PERCENTILE = 95
CONVERGED_DEG = 10.0
MIN_SCORED_CYCLES = 100  # one second of cycles


class Run:
    """What fusiond reported on one recording under one start condition."""


def scored_cycles(cycles):
    """The cycles a figure is taken over: the movement where the reference is known."""
    return cycles.movement & np.isfinite(cycles.quat).all(axis=1)


def missing_reason(cycles):
    """Why a recording has no error figures, or None when it has them."""
    if not cycles.movement.any():
        return "no movement cycles"
    scored = int(np.count_nonzero(scored_cycles(cycles)))
    if scored == 0:
        return "no reference attitude during the movement"
    if scored < MIN_SCORED_CYCLES:
        return "%d scored cycles, fewer than the %d a figure needs" % (scored, MIN_SCORED_CYCLES)
    return None


def convergence_s(t, errors, scored):
    """When the error is under CONVERGED_DEG in every scored cycle from then
    on (NaN if the last scored cycle is not)."""
    use = np.nonzero(scored & np.isfinite(errors))[0]
    if len(use) == 0:
        return float("nan")
    above = use[errors[use] >= CONVERGED_DEG]
    if len(above) == 0:
        return float(t[use[0]])
    later = use[use > above[-1]]
    return float(t[later[0]]) if len(later) else float("nan")


def score(words, cycles, truth_angles):
    run = Run()
    n = len(cycles.stamps_ms)
    if len(words) != n:
        raise RuntimeError("fusiond sent %d reports for %d cycles" % (len(words), n))
    q = metrics.report_quaternions(words)
    run.quat = q
    total, heading, inclination = metrics.error_angles_deg(q, cycles.quat)
    run.errors = {"total": total, "heading": heading, "inclination": inclination}
    reported = words[:, metrics.REPORT_ANGLE_WORDS] * metrics.REPORT_MILLI
    run.angles = dict(zip(ANGLES, reported.T))
    run.compass_errors = {name: metrics.angle_difference_deg(run.angles[name], truth)
                          for name, truth in zip(ANGLES, truth_angles)}
    run.figures = dict.fromkeys(FIGURE_KEYS, float("nan"))
    if missing_reason(cycles) is None:
        scored = scored_cycles(cycles)
        for k in KINDS:
            run.figures[k] = metrics.rmse(run.errors[k], scored)
            known = run.errors[k][scored]
            run.figures[k + " max"] = float(np.max(known))
            run.figures[k + " p95"] = float(np.percentile(known, PERCENTILE))
        for name in ANGLES:
            run.figures["compass " + name] = metrics.rmse(run.compass_errors[name],
                                                          cycles.movement)
        t = (cycles.stamps_ms - cycles.stamps_ms[0]) / 1000.0
        run.figures[CONVERGENCE_KEY] = convergence_s(t, total, scored)
    run.accuracy = words[:, metrics.REPORT_ACCURACY_WORD]
    # The field words are (mag - offset) / 10 * 1000 in single precision: the
    # offset in whole counts is mag - round(word / 100).
    field = words[:, metrics.REPORT_FIELD_WORDS] / metrics.FIELD_WORDS_PER_COUNT
    run.offsets = cycles.counts[:, 3:6] - np.rint(field).astype(np.int64)
    changed = np.nonzero((run.offsets != run.offsets[0]).any(axis=1))[0]
    run.first_offsets_s = (changed[0] * recording.CYCLE_MS / 1000.0) if len(changed) else None
    return run

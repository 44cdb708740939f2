"""The replay page: one self-contained HTML file per recording that shows the
device as a 3D body in the attitude fusiond reported, the reference attitude
ghosted over it, and a timeline of the errors, the accuracy class, the
disturbance indicator and the compass's calibration events. The page's script
is built from tools/eval/page (npm packages pinned by its lock file) into one
file and embedded, so the page needs no network and no other file.
"""

import json
import os

import numpy as np

import disturbance

TOP = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
BUILD_COMMAND = "tools/eval/page/build"
DEFAULT_BUNDLE = os.path.join(TOP, "build", "page", "replay.js")
QUAT_DIGITS = 6  # 1e-6 of a unit quaternion: about 0.0001 deg
DEG_DIGITS = 3
DATA_ELEMENT = "replay-data"


def _rounded(values, digits):
    """A list for JSON, NaN as null."""
    a = np.round(np.asarray(values, dtype=np.float64), digits)
    return [None if not np.isfinite(v) else (int(v) if digits == 0 else float(v))
            for v in a.reshape(-1)]


def _events(t, values):
    """(time, value) where a per-cycle value (K x n) changes, and the first."""
    v = np.asarray(values).reshape(len(t), -1)
    changed = np.nonzero((v[1:] != v[:-1]).any(axis=1))[0] + 1
    return [{"t": round(float(t[k]), 2), "value": [int(x) for x in v[k]]} for k in changed]


def page_data(rec, t, cycles, indicator, runs, labels):
    """What the page shows, as plain lists (the page's script reads these names)."""
    conditions = []
    for condition, run in runs.items():
        conditions.append({
            "key": condition,
            "label": labels[condition],
            "quat": _rounded(run.quat, QUAT_DIGITS),
            "errors": {k: _rounded(run.errors[k], DEG_DIGITS)
                       for k in ("total", "heading", "inclination")},
            "figures": {k: None if not np.isfinite(v) else round(float(v), 4)
                        for k, v in run.figures.items()},
            "accuracy": [int(a) for a in run.accuracy],
            "offsets": [int(o) for o in run.offsets[0]],
            "offsetEvents": _events(t, run.offsets),
            "accuracyEvents": _events(t, run.accuracy),
        })
    return {
        "name": rec.name,
        "attribution": rec.attribution,
        "cycleSeconds": float(t[1] - t[0]) if len(t) > 1 else 0.01,
        "t": _rounded(t, 2),
        "reference": _rounded(cycles.quat, QUAT_DIGITS),
        "movement": [int(m) for m in cycles.movement],
        "disturbance": {
            "description": disturbance.DESCRIPTION,
            "angle": _rounded(indicator.angle_deg, 2),
            "strength": _rounded(indicator.strength_percent, 2),
            "disturbed": [int(d) for d in indicator.disturbed],
            "angleLimit": disturbance.ANGLE_LIMIT_DEG,
            "strengthLimit": disturbance.STRENGTH_LIMIT_PERCENT,
        },
        "conditions": conditions,
    }


def write_page(path, bundle, rec, t, cycles, indicator, runs, labels):
    with open(bundle, encoding="utf-8") as f:
        script = f.read()
    data = json.dumps(page_data(rec, t, cycles, indicator, runs, labels),
                      separators=(",", ":"), allow_nan=False)
    # Neither may end its element early.
    script = script.replace("</script", "<\\/script")
    data = data.replace("</", "<\\/")
    title = "%s: fusiond's attitude against the reference" % rec.name
    with open(path, "w", encoding="utf-8") as f:
        f.write("<!doctype html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
                "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
                "<title>%s</title>\n</head>\n<body>\n<div id=\"replay\"></div>\n"
                "<script type=\"application/json\" id=\"%s\">%s</script>\n"
                "<script>%s</script>\n</body>\n</html>\n" % (
                    _html_text(title), DATA_ELEMENT, data, script))


def _html_text(s):
    return s.replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;")

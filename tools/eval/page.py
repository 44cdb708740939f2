"""The replay page: one self-contained HTML file per recording that shows the
device as a 3D body in the attitude fusiond reported, the reference attitude
ghosted over it, and a timeline of the errors, the accuracy class, the motion,
the disturbance indicator and the compass's calibration events. The page's
script is built from tools/eval/page (npm packages pinned by its lock file)
into one file and embedded, so the page needs no network and no other file.
Its data is JSON in a script element; --compare adds another run's errors to
it (with_other_run).
"""

import json
import os
import re

import numpy as np

import disturbance
from scoring import KINDS

TOP = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
BUILD_COMMAND = "tools/eval/page/build"
DEFAULT_BUNDLE = os.path.join(TOP, "build", "page", "replay.js")
QUAT_DIGITS = 6  # 1e-6 of a unit quaternion: about 0.0001 deg
DEG_DIGITS = 3
MOTION_DIGITS = 3
DATA_ELEMENT = "replay-data"
DATA_OPEN = '<script type="application/json" id="%s">' % DATA_ELEMENT
# In a script element "<!--", "<script" and "</script" change where it ends:
# the JSON holds no "<" at all (nor ">" and "&", for any reader that decodes
# entities), each as its JSON escape.
JSON_ESCAPES = {"<": "\\u003c", ">": "\\u003e", "&": "\\u0026"}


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


def page_data(rec, t, cycles, indicator, runs, labels, motion):
    """What the page shows, as plain lists (the page's script reads these names)."""
    conditions = []
    for condition, run in runs.items():
        conditions.append({
            "key": condition,
            "label": labels[condition],
            "quat": _rounded(run.quat, QUAT_DIGITS),
            "errors": {k: _rounded(run.errors[k], DEG_DIGITS) for k in KINDS},
            "figures": {k: None if not np.isfinite(v) else round(float(v), 4)
                        for k, v in run.figures.items()},
            "accuracy": [int(a) for a in run.accuracy],
            "offsets": [int(o) for o in run.offsets[0]],
            "offsetEvents": _events(t, run.offsets),
            "accuracyEvents": _events(t, run.accuracy),
        })
    rate, acc = motion
    return {
        "name": rec.name,
        "attribution": rec.attribution,
        "cycleSeconds": float(t[1] - t[0]) if len(t) > 1 else 0.01,
        "t": _rounded(t, 2),
        "reference": _rounded(cycles.quat, QUAT_DIGITS),
        "movement": [int(m) for m in cycles.movement],
        "motion": {"rotation": _rounded(rate, MOTION_DIGITS), "acc": _rounded(acc, MOTION_DIGITS)},
        "disturbance": {
            "description": disturbance.DESCRIPTION,
            "angle": _rounded(indicator.angle_deg, 2),
            "strength": _rounded(indicator.strength_percent, 2),
            "disturbed": [int(d) for d in indicator.disturbed],
            "angleLimit": disturbance.ANGLE_LIMIT_DEG,
            "strengthLimit": disturbance.STRENGTH_LIMIT_PERCENT,
        },
        "conditions": conditions,
        "other": None,
    }


def script_json(data):
    text = json.dumps(data, separators=(",", ":"), allow_nan=False)
    return re.sub("[<>&]", lambda m: JSON_ESCAPES[m.group(0)], text)


def html_text(s):
    return (s.replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;")
            .replace('"', "&quot;"))


def _write(path, script, data):
    # The script may not end its element early either.
    script = script.replace("</script", "<\\/script")
    title = "%s: fusiond's attitude against the reference" % data["name"]
    with open(path, "w", encoding="utf-8") as f:
        f.write("<!doctype html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
                "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
                "<title>%s</title>\n</head>\n<body>\n<div id=\"replay\"></div>\n"
                "%s%s</script>\n<script>%s</script>\n</body>\n</html>\n" % (
                    html_text(title), DATA_OPEN, script_json(data), script))


def write_page(path, bundle, rec, t, cycles, indicator, runs, labels, motion):
    with open(bundle, encoding="utf-8") as f:
        script = f.read()
    _write(path, script, page_data(rec, t, cycles, indicator, runs, labels, motion))


def read_page(path):
    """(data, script) of a page this module wrote."""
    with open(path, encoding="utf-8") as f:
        text = f.read()
    start = text.find(DATA_OPEN)
    end = text.find("</script>", start)
    script_start = text.find("<script>", end)
    script_end = text.rfind("</script>")
    if start < 0 or end < 0 or script_start < 0:
        raise ValueError("%s: not a replay page (no %s element)" % (path, DATA_ELEMENT))
    data = json.loads(text[start + len(DATA_OPEN):end])
    script = text[script_start + len("<script>"):script_end].replace("<\\/script", "</script")
    return data, script


def with_other_run(path, page_path, label, errors):
    """The page at page_path written to path with another run's errors
    ({condition: {kind: per-cycle list}}) overlaid, named label."""
    data, script = read_page(page_path)
    data["other"] = {"label": label,
                     "errors": {c: {k: _rounded(v, DEG_DIGITS) for k, v in e.items()}
                                for c, e in errors.items()}}
    _write(path, script, data)

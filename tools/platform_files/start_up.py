"""fusiond's init service, data directory and device-node rule against each
other and against where Soong installs the daemon."""

import os

from .report import TOP, fail


RC_FILE = "daemon/fusiond.rc"
UEVENTD_FILE = "daemon/ueventd.fusiond.rc"
DATA_DIR = "/data/sensor"
REPORT_DEVICE = "/dev/sensor_report"


def check_start_up(modules):
    # Where Soong installs the daemon (and, from the README's table, its rc
    # file) is Soong's check; the rc file must start that binary.
    installs = modules["fusiond"][2]["installs"] if "fusiond" in modules else []
    daemon = [p for p in installs if p.endswith("/bin/fusiond")]
    partition_bin = daemon[0][: -len("fusiond")] if daemon else "/vendor/bin/"
    with open(os.path.join(TOP, RC_FILE)) as f:
        lines = [line.split() for line in f if line.strip() and not line.lstrip().startswith("#")]
    service = None
    section = None
    mkdirs = {}
    for words in lines:
        if words[0] in ("on", "service"):
            section = words
            if words[0] == "service":
                service = {"name": words[1], "path": words[2], "user": None, "groups": []}
        elif section and section[0] == "on" and words[0] == "mkdir" and len(words) == 5:
            mkdirs[words[1]] = (section[1], int(words[2], 8), words[3], words[4])
        elif section and section[0] == "service" and words[0] == "user":
            service["user"] = words[1]
        elif section and section[0] == "service" and words[0] == "group":
            service["groups"] = words[1:]
        elif section and section[0] == "service" and words[0] == "class":
            service["class"] = words[1]
        else:
            fail(RC_FILE, f"line {' '.join(words)!r} is not one this check understands")
    if service is None:
        fail(RC_FILE, "no service")
        return
    if service["path"] != partition_bin + "fusiond":
        fail(RC_FILE, f"service runs {service['path']}, but fusiond installs as {partition_bin}fusiond")
    if service["user"] in (None, "root"):
        fail(RC_FILE, "fusiond must run as its own unprivileged user")
    ids = [service["user"]] + service["groups"]
    if DATA_DIR not in mkdirs:
        fail(RC_FILE, f"nothing creates {DATA_DIR} before the daemon starts")
    else:
        trigger, mode, owner, group = mkdirs[DATA_DIR]
        if trigger != "post-fs-data":
            fail(RC_FILE, f"{DATA_DIR} is created on {trigger}, not on post-fs-data")
        if owner != service["user"] or mode & 0o700 != 0o700:
            fail(RC_FILE, f"{DATA_DIR} must be owned by {service['user']} with rwx for its owner")
        # The daemon creates its files with 0666 less its creation mask: the
        # directory keeps them from everybody else.
        if mode & 0o007:
            fail(RC_FILE, f"{DATA_DIR} mode {mode:04o} lets other users reach the daemon's 0666 files")
    with open(os.path.join(TOP, UEVENTD_FILE)) as f:
        rules = [line.split() for line in f if line.strip() and not line.lstrip().startswith("#")]
    device_rules = [r for r in rules if r[0] == REPORT_DEVICE]
    if len(device_rules) != 1 or len(device_rules[0]) != 4:
        fail(UEVENTD_FILE, f"one rule '{REPORT_DEVICE} MODE USER GROUP' is wanted")
        return
    _, mode_text, owner, group = device_rules[0]
    mode = int(mode_text, 8)
    # fusiond opens the node read-only; it needs read and nothing more.
    readable = (owner == service["user"] and mode & 0o400) or (group in ids and mode & 0o040)
    if not readable:
        fail(UEVENTD_FILE, f"{REPORT_DEVICE} {mode_text} {owner} {group} is not readable by {'/'.join(ids)}")
    if mode & 0o007:
        fail(UEVENTD_FILE, f"{REPORT_DEVICE} mode {mode_text} gives other users access")

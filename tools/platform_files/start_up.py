"""fusiond's init service, data directory and device-node rule against each
other, against where Soong installs the daemon and against the device build's
data directory: its user and groups may open every node it opens."""

import os
import re

from header_constants import DATA_PATHS_HEADER, REPORT_HEADER, read_constants

from .report import TOP, fail, run


RC_FILE = "daemon/fusiond.rc"
UEVENTD_FILE = "daemon/ueventd.fusiond.rc"
# The data directory, the files in it and the report device, read from their
# one home (daemon/data_paths.h, daemon/sensor_report.h); the device build's
# data directory is the one the device's files must use.
_NAMES = read_constants(
    DATA_PATHS_HEADER, ["KESTREL_CALIBRATION_FILE", "KESTREL_FUSION_STATE_FILE", "KESTREL_TEMPORARY_SUFFIX"]
)
DATA_FILES = [
    name + suffix
    for name in (_NAMES["KESTREL_CALIBRATION_FILE"], _NAMES["KESTREL_FUSION_STATE_FILE"])
    for suffix in ("", _NAMES["KESTREL_TEMPORARY_SUFFIX"])
]
REPORT_DEVICE = read_constants(REPORT_HEADER, ["kReportDevicePath"])["kReportDevicePath"]
# Nodes the platform's own ueventd.rc makes, as it makes them.
PLATFORM_NODES = {"/dev/input/event*": (0o660, "root", "input")}


def device_data_dir():
    """The data directory of the device build, as data_paths.h gives it to the
    preprocessor with KESTREL_DEVICE_BUILD; None when that fails."""
    probe = "kestrel_data_dir = KESTREL_DATA_DIR\n"
    result = run(
        ["c++", "-E", "-P", "-x", "c++", "-DKESTREL_DEVICE_BUILD", "-include", DATA_PATHS_HEADER, "-"],
        input=probe,
    )
    m = re.search(r"^kestrel_data_dir = ((?:\s*\"[^\"\\]*\")+)\s*$", result.stdout, re.M)
    if result.returncode != 0 or not m:
        fail(DATA_PATHS_HEADER, "KESTREL_DATA_DIR of the device build is not a string literal:\n" + result.stderr)
        return None
    return "".join(re.findall(r'"([^"]*)"', m.group(1)))


def read_rc(path):
    """The service of an init file and the commands of its 'on' sections:
    ({name, path, user, groups, class} or None, [(trigger, words)])."""
    with open(os.path.join(TOP, path)) as f:
        lines = [line.split() for line in f if line.strip() and not line.lstrip().startswith("#")]
    service = None
    section = None
    commands = []
    for words in lines:
        if words[0] in ("on", "service"):
            section = words
            if words[0] == "service":
                service = {"name": words[1], "path": words[2], "user": None, "groups": []}
        elif section and section[0] == "on":
            commands.append((" ".join(section[1:]), words))
        elif section and section[0] == "service" and words[0] == "user":
            service["user"] = words[1]
        elif section and section[0] == "service" and words[0] == "group":
            service["groups"] = words[1:]
        elif section and section[0] == "service" and words[0] == "class":
            service["class"] = words[1]
        else:
            fail(path, f"line {' '.join(words)!r} is not one this check understands")
    return service, commands


def may_open(user, groups, mode, owner, group, bits):
    """Whether a process of user and groups gets the access bits (4 read,
    2 write, 1 search, or'ed) on a node: the owner's bits for its owner, the
    group's for its groups, the others' for everybody else."""
    if owner == user:
        granted = mode >> 6
    elif group in groups:
        granted = mode >> 3
    else:
        granted = mode
    return granted & bits == bits


def check_start_up(modules, data_dir):
    # Where Soong installs the daemon (and, from the README's table, its rc
    # file) is Soong's check; the rc file must start that binary.
    installs = modules["fusiond"][2]["installs"] if "fusiond" in modules else []
    daemon = [p for p in installs if p.endswith("/bin/fusiond")]
    partition_bin = daemon[0][: -len("fusiond")] if daemon else "/vendor/bin/"
    service, commands = read_rc(RC_FILE)
    if service is None:
        fail(RC_FILE, "no service")
        return
    if service["path"] != partition_bin + "fusiond":
        fail(RC_FILE, f"service runs {service['path']}, but fusiond installs as {partition_bin}fusiond")
    if service["user"] in (None, "root"):
        fail(RC_FILE, "fusiond must run as its own unprivileged user")
    user, groups = service["user"], service["groups"]
    who = f"fusiond (user {user}, groups {' '.join(groups) or 'none'})"
    mkdirs = {
        words[1]: (trigger, int(words[2], 8), words[3], words[4])
        for trigger, words in commands
        if words[0] == "mkdir" and len(words) == 5
    }
    # Every node the daemon opens, with the access it needs: the input nodes
    # and the report device read-only, its directory to list, create and
    # rename in.
    nodes = [(pattern, RC_FILE, node, 0o4) for pattern, node in PLATFORM_NODES.items()]
    if data_dir is not None and data_dir not in mkdirs:
        fail(RC_FILE, f"nothing creates {data_dir} before the daemon starts")
    elif data_dir is not None:
        trigger, mode, owner, group = mkdirs[data_dir]
        if trigger != "post-fs-data":
            fail(RC_FILE, f"{data_dir} is created on {trigger}, not on post-fs-data")
        if owner != user:
            fail(RC_FILE, f"{data_dir} must be owned by {user}")
        nodes.append((data_dir, RC_FILE, (mode, owner, group), 0o7))
        # The daemon creates its files with 0666 less its creation mask: the
        # directory keeps them from everybody else.
        if mode & 0o007:
            fail(RC_FILE, f"{data_dir} mode {mode:04o} lets other users reach the daemon's 0666 files")
    with open(os.path.join(TOP, UEVENTD_FILE)) as f:
        rules = [line.split() for line in f if line.strip() and not line.lstrip().startswith("#")]
    device_rules = [r for r in rules if r[0] == REPORT_DEVICE]
    if len(device_rules) != 1 or len(device_rules[0]) != 4:
        fail(UEVENTD_FILE, f"one rule '{REPORT_DEVICE} MODE USER GROUP' is wanted")
    else:
        _, mode_text, owner, group = device_rules[0]
        nodes.append((REPORT_DEVICE, UEVENTD_FILE, (int(mode_text, 8), owner, group), 0o4))
        if int(mode_text, 8) & 0o007:
            fail(UEVENTD_FILE, f"{REPORT_DEVICE} mode {mode_text} gives other users access")
    wanted = {0o4: "read", 0o7: "read, write and search"}
    for name, where, (mode, owner, group), bits in nodes:
        if not may_open(user, groups, mode, owner, group, bits):
            fail(where, f"{who} cannot {wanted[bits]} {name} ({mode:04o} {owner} {group})")

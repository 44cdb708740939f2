"""Queries of the compiled policy: the file contexts, what fusiond and the
power service may do, and what our rules add to what the platform grants."""

import os
import re

from .platform_policy import POWER_REFERENCE_DOMAIN, REFERENCE_DOMAIN, file_contexts_files
from .report import TOP, fail, run
from .start_up import DATA_FILES, REPORT_DEVICE


# Paths beside the daemon's and the types that must label them.
OTHER_LABELS = {
    REPORT_DEVICE: "sensor_report_device",
    "/dev/input/event0": "input_device",
    "/vendor/bin/fusiond": "fusiond_exec",
}
# The ioctls fusiond sends: EVIOCGNAME, EVIOCGABS of its nine axes, and the
# report.
INPUT_IOCTLS = {0x4506} | {0x4540 + axis for axis in (0, 1, 2, 3, 4, 5, 0x0A, 0x10, 0x11)}
REPORT_IOCTLS = {0x7301}
WRITE_PERMS = {
    "write",
    "append",
    "create",
    "add_name",
    "remove_name",
    "rename",
    "unlink",
    "link",
    "setattr",
    "rmdir",
    "reparent",
    "relabelfrom",
    "relabelto",
}
FILE_CLASSES = {"file", "dir", "lnk_file", "chr_file", "blk_file", "sock_file", "fifo_file"}
CPUFREQ_GOVERNOR_DIRS = [
    "/devices/system/cpu/cpufreq/ondemand",
    "/devices/system/cpu/cpufreq/interactive",
]


SESEARCH_RESULTS = {}


def sesearch(binary, *args):
    """Parsed rules: (kind, source, target, class, permissions or ioctls).
    Each query runs once; the policy files do not change during a run."""
    key = (binary, args)
    if key in SESEARCH_RESULTS:
        return SESEARCH_RESULTS[key]
    result = run(["sesearch", *args, binary])
    if result.returncode != 0:
        raise RuntimeError(f"sesearch {' '.join(args)}: {result.stderr.strip()}")
    rules = []
    for line in result.stdout.splitlines():
        m = re.match(r"^(allow|allowxperm|type_transition) (\S+) (\S+):(\S+) (.*?);", line)
        if not m:
            continue
        kind, source, target, tclass, rest = m.groups()
        rest = rest.replace("ioctl ", "", 1) if kind == "allowxperm" else rest
        rules.append((kind, source, target, tclass, set(rest.strip("{} ").split())))
    SESEARCH_RESULTS[key] = rules
    return rules


ATTRIBUTE_MEMBERS = {}


def attribute_members(binary):
    """{attribute: its types} of the compiled policy."""
    if binary not in ATTRIBUTE_MEMBERS:
        members = {}
        attribute = None
        for line in run(["seinfo", binary, "-x", "-a"]).stdout.splitlines():
            m = re.match(r"^\s+attribute (\S+);$", line)
            if m:
                attribute = members.setdefault(m.group(1), set())
            elif attribute is not None and line.strip():
                attribute.add(line.strip())
        ATTRIBUTE_MEMBERS[binary] = members
    return ATTRIBUTE_MEMBERS[binary]


def granted(binary, source, target, tclass, kind="-A"):
    """What source may do to target:tclass, through any attribute: the union of
    the permissions (or, with --allowxperm, the ioctl words) of its rules."""
    members = attribute_members(binary)
    found = set()
    for _, _, rule_target, rule_class, values in sesearch(binary, kind, "-s", source):
        if rule_class == tclass and (rule_target == target or target in members.get(rule_target, ())):
            found |= values
    return found


def added_rules(binary, domain, reference):
    """The allow rules domain has beyond what the reference domain has
    (reference's names read as domain's): [(kind, source, target, class,
    permissions added)]."""
    names = {reference: domain, reference + "_exec": domain + "_exec"}
    base = {}
    for _, _, target, tclass, perms in sesearch(binary, "-A", "-s", reference):
        base.setdefault((names.get(target, target), tclass), set()).update(perms)
    added = []
    for kind, source, target, tclass, perms in sesearch(binary, "-A", "-s", domain):
        extra = perms - base.get((target, tclass), set())
        if extra:
            added.append((kind, source, target, tclass, extra))
    return added


def xperm_values(words):
    values = set()
    for word in words:
        low, _, high = word.partition("-")
        values |= set(range(int(low, 16), int(high or low, 16) + 1))
    return values


def check_file_contexts(binary, build_dir, platform, data_dir):
    """The contexts file every lookup here uses, or None."""
    system, vendor = file_contexts_files(platform)
    contexts = os.path.join(build_dir, "file_contexts")
    with open(contexts, "w") as out:
        for path in system + vendor:
            with open(os.path.join(TOP, path)) as f:
                out.write(f.read() + "\n")
    for path in vendor[1:]:
        result = run(["setfiles", "-c", binary, path])
        if result.returncode != 0:
            fail(path, "invalid against the policy:\n" + (result.stderr + result.stdout).strip())
    labels = dict(OTHER_LABELS)
    if data_dir is not None:
        labels.update({os.path.join(data_dir, name): "fusiond_data_file" for name in [""] + DATA_FILES})
        # A name that only begins like the directory is not the daemon's.
        labels[data_dir + "x"] = label_of(contexts, os.path.dirname(data_dir))
    for path, want in sorted(labels.items()):
        got = label_of(contexts, path)
        if got != want:
            fail("daemon/sepolicy/file_contexts", f"{path} is labelled {got or '(nothing)'}, not {want}")
    return contexts


def label_of(contexts, path):
    """The type the contexts give path, or ''."""
    result = run(["selabel_lookup", "-b", "file", "-f", contexts, "-k", path])
    context = result.stdout.strip().rsplit(" ", 1)[-1]
    parts = context.split(":")
    return parts[2] if result.returncode == 0 and len(parts) > 2 else ""


def check_policy_queries(binary):
    te = "daemon/sepolicy/fusiond.te"
    # What our rules grant beyond what the platform gives every vendor daemon.
    own = added_rules(binary, "fusiond", REFERENCE_DOMAIN)

    def may(target, tclass):
        return granted(binary, "fusiond", target, tclass)

    # What the daemon needs.
    wanted = [
        ("input_device", "dir", {"search", "open", "read"}),
        ("input_device", "chr_file", {"open", "read", "ioctl"}),
        ("sensor_report_device", "chr_file", {"open", "read", "ioctl"}),
        # open and read: the directory is fsynced after each rename.
        ("fusiond_data_file", "dir", {"search", "add_name", "remove_name", "write", "open", "read"}),
        ("fusiond_data_file", "file", {"create", "open", "read", "write", "rename", "unlink", "getattr"}),
        ("fusiond_exec", "file", {"entrypoint"}),
    ]
    for target, tclass, perms in wanted:
        for perm in sorted(perms - may(target, tclass)):
            fail(te, f"fusiond may not {perm} {target}:{tclass}")
    transitions = sesearch(binary, "-T", "-s", "init", "-t", "fusiond_exec", "-c", "process")
    if not any(rule[4] == {"fusiond"} for rule in transitions):
        fail(te, "init does not enter fusiond when it runs fusiond_exec")
    if "transition" not in granted(binary, "init", "fusiond", "process"):
        fail(te, "init may not start fusiond in its domain")

    # What our rules must not let it do: write anywhere but its data
    # directory, open any device but the input nodes and the report device.
    for _, _, target, tclass, perms in own:
        if tclass in FILE_CLASSES and perms & WRITE_PERMS and target != "fusiond_data_file":
            fail(te, f"fusiond may {' '.join(sorted(perms & WRITE_PERMS))} {target}:{tclass}")
        if (
            tclass in ("chr_file", "blk_file")
            and "open" in perms
            and target not in ("input_device", "sensor_report_device")
        ):
            fail(te, f"fusiond may open {target}:{tclass}")
    xperms = {}
    for _, _, target, tclass, values in sesearch(binary, "--allowxperm", "-s", "fusiond"):
        xperms.setdefault((target, tclass), set()).update(xperm_values(values))
    for target, want in (("input_device", INPUT_IOCTLS), ("sensor_report_device", REPORT_IOCTLS)):
        got = xperms.get((target, "chr_file"), set())
        if got != want:
            fail(te, f"ioctls allowed on {target}: {sorted(map(hex, got))}, wanted {sorted(map(hex, want))}")
    for _, _, target, tclass, perms in own:
        if "ioctl" in perms and tclass == "chr_file" and (target, tclass) not in xperms:
            fail(te, f"fusiond may send any ioctl to {target}:{tclass}")

    # The power service: reads the governor name, writes only the governor's
    # files.
    power_te = "power/sepolicy/hal_power_default.te"
    power = sesearch(binary, "-A", "-s", "hal_power_default")
    power_needs = [
        ("sysfs_devices_system_cpu", "file", {"open", "read"}),
        ("sysfs_cpufreq_governor", "dir", {"search"}),
        ("sysfs_cpufreq_governor", "file", {"open", "write"}),
    ]
    for target, tclass, perms in power_needs:
        have = {p for _, _, t, c, ps in power if t == target and c == tclass for p in ps}
        for perm in sorted(perms - have):
            fail(power_te, f"hal_power_default may not {perm} {target}:{tclass}")
    # Writing into an existing file is all our rules let it do: no creating,
    # renaming, relabelling, and no writing anywhere but the governors' files.
    ours = added_rules(binary, "hal_power_default", POWER_REFERENCE_DOMAIN)
    for _, _, target, tclass, perms in ours:
        if tclass not in FILE_CLASSES:
            continue
        beyond_writing = perms & (WRITE_PERMS - {"write", "append"})
        if beyond_writing:
            fail(power_te, f"hal_power_default may {' '.join(sorted(beyond_writing))} {target}:{tclass}")
        if perms & {"write", "append"} and (target, tclass) != ("sysfs_cpufreq_governor", "file"):
            fail(power_te, f"hal_power_default may write {target}:{tclass}")
    result = run(["seinfo", binary, "--genfscon"])
    for directory in CPUFREQ_GOVERNOR_DIRS:
        if not re.search(
            rf"genfscon\s+sysfs\s+{re.escape(directory)}\s+\S+:sysfs_cpufreq_governor:", result.stdout
        ):
            fail("power/sepolicy/genfs_contexts", f"{directory} is not labelled sysfs_cpufreq_governor")

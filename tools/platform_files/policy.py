"""The SELinux policy: compiled with our stand-in of the platform's base
policy, its file contexts, and queries of what fusiond and the power
service may do."""

import glob
import os
import re

from .report import TOP, fail, run
from .start_up import DATA_DIR, REPORT_DEVICE


POLICY_BASE = "platform/sepolicy"
POLICY_DIRS = ["daemon/sepolicy", "power/sepolicy"]
# Order of the policy's parts, as the policy language wants them.
POLICY_HEAD = [
    "security_classes",
    "initial_sids",
    "access_vectors",
    "global_macros",
    "te_macros",
    "mls",
    "attributes",
    "base.te",
]
POLICY_TAIL = ["roles_users", "initial_sid_contexts", "fs_use"]
POLICY_VERSION = "30"  # the first with extended permissions (allowxperm)

# Paths the daemon uses and the types that must label them.
FILE_LABELS = {
    DATA_DIR: "fusiond_data_file",
    DATA_DIR + "/sensors.dat": "fusiond_data_file",
    DATA_DIR + "/sensors.dat.tmp": "fusiond_data_file",
    DATA_DIR + "/sensors_fusion.dat": "fusiond_data_file",
    DATA_DIR + "/sensors_fusion.dat.tmp": "fusiond_data_file",
    REPORT_DEVICE: "sensor_report_device",
    "/dev/input/event0": "input_device",
    "/data/sensorx": "system_data_file",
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


def policy_parts():
    head = [os.path.join(POLICY_BASE, p) for p in POLICY_HEAD]
    ours = sorted(p for d in POLICY_DIRS for p in glob.glob(os.path.join(d, "*.te"), root_dir=TOP))
    tail = [os.path.join(POLICY_BASE, p) for p in POLICY_TAIL]
    genfs = [os.path.join(POLICY_BASE, "genfs_contexts")] + [
        os.path.join(d, "genfs_contexts")
        for d in POLICY_DIRS
        if os.path.exists(os.path.join(TOP, d, "genfs_contexts"))
    ]
    return head + ours + tail + genfs


def build_policy(build_dir):
    """Compiles the policy; the binary's path, or None."""
    conf = os.path.join(build_dir, "policy.conf")
    binary = os.path.join(build_dir, "policy." + POLICY_VERSION)
    result = run(["m4", "--fatal-warnings", "-s"] + policy_parts())
    if result.returncode != 0:
        fail(POLICY_DIRS[0], "m4 failed: " + result.stderr.strip())
        return None
    with open(conf, "w") as f:
        f.write(result.stdout)
    # m4 -s keeps #line markers, so checkpolicy's errors name our files.
    result = run(["checkpolicy", "-M", "-c", POLICY_VERSION, "-o", binary, conf])
    if result.returncode != 0:
        fail("policy", "checkpolicy failed:\n" + (result.stderr + result.stdout).strip())
        return None
    cil = os.path.join(build_dir, "policy.cil")
    result = run(["checkpolicy", "-M", "-C", "-c", POLICY_VERSION, "-o", cil, conf])
    if result.returncode == 0:
        result = run(
            ["secilc", "-M", "true", "-c", POLICY_VERSION, "-o", binary + ".cil", "-f", os.devnull, cil]
        )
    if result.returncode != 0:
        fail("policy", "the CIL form does not compile:\n" + (result.stderr + result.stdout).strip())
    return binary


def check_file_contexts(binary, build_dir):
    contexts = os.path.join(build_dir, "file_contexts")
    with open(contexts, "w") as out:
        for part in [POLICY_BASE] + POLICY_DIRS:
            path = os.path.join(TOP, part, "file_contexts")
            if os.path.exists(path):
                with open(path) as f:
                    out.write(f.read())
    for part in [POLICY_BASE] + POLICY_DIRS:
        path = os.path.join(part, "file_contexts")
        if not os.path.exists(os.path.join(TOP, path)):
            continue
        result = run(["setfiles", "-c", binary, path])
        if result.returncode != 0:
            fail(path, "invalid against the policy:\n" + (result.stderr + result.stdout).strip())
    labels = dict(FILE_LABELS)
    labels["/vendor/bin/fusiond"] = "fusiond_exec"
    for path, want in sorted(labels.items()):
        result = run(["selabel_lookup", "-b", "file", "-f", contexts, "-k", path])
        got = result.stdout.strip().rsplit(" ", 1)[-1]
        if got.split(":")[2:3] != [want]:
            fail("daemon/sepolicy/file_contexts", f"{path} is labelled {got or '(nothing)'}, not {want}")


def sesearch(binary, *args):
    """Parsed allow rules: (source, target, class, permissions)."""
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
    return rules


def xperm_values(words):
    values = set()
    for word in words:
        low, _, high = word.partition("-")
        values |= set(range(int(low, 16), int(high or low, 16) + 1))
    return values


def check_policy_queries(binary):
    te = "daemon/sepolicy/fusiond.te"
    allow = sesearch(binary, "-A", "-s", "fusiond")

    def granted(target, tclass):
        perms = set()
        for _, _, t, c, p in allow:
            if t == target and c == tclass:
                perms |= p
        return perms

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
        for perm in sorted(perms - granted(target, tclass)):
            fail(te, f"fusiond may not {perm} {target}:{tclass}")
    transitions = sesearch(binary, "-T", "-s", "init", "-t", "fusiond_exec", "-c", "process")
    if not any(rule[4] == {"fusiond"} for rule in transitions):
        fail(te, "init does not enter fusiond when it runs fusiond_exec")
    if "transition" not in {
        p for r in sesearch(binary, "-A", "-s", "init", "-t", "fusiond", "-c", "process") for p in r[4]
    }:
        fail(te, "init may not start fusiond in its domain")

    # What it must not do: write anywhere but its data directory, open any
    # device but the input nodes and the report device.
    for _, _, target, tclass, perms in allow:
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
    for _, _, target, tclass, perms in allow:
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
    # Writing into an existing file is all it does: no creating, renaming,
    # relabelling, and no writing anywhere but the governors' files.
    for _, _, target, tclass, perms in power:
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

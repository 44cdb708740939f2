"""Queries of the compiled policy: the file contexts, what fusiond and the
power service may do, and what our rules add to what the platform grants."""

import hashlib
import os
import re

import stat

from .platform_policy import POLICY_CACHE_ENV, POLICY_DIRS, file_contexts_files, our_statements, unversioned
from .report import TOP, fail, run
from .start_up import DATA_FILES, REPORT_DEVICE


# Paths beside the daemon's, what each is on a device, and the types that
# must label them: a context line may be limited to one kind of file (-- for
# regular files, -d directories, -c character devices), so each is looked up
# as what it is.
OTHER_LABELS = {
    REPORT_DEVICE: (stat.S_IFCHR, "sensor_report_device"),
    "/dev/input/event0": (stat.S_IFCHR, "input_device"),
    "/vendor/bin/fusiond": (stat.S_IFREG, "fusiond_exec"),
}
# The contexts files the device build reads from a policy folder, with the
# platform's file of each kind and how its checkfc checks that kind.
CONTEXTS_FILES = {
    "file_contexts": (["sepolicy/private/file_contexts", "sepolicy/vendor/file_contexts"], ["-e"]),
    "property_contexts": (["sepolicy/private/property_contexts", "sepolicy/vendor/property_contexts"], ["-e", "-p"]),
    "hwservice_contexts": (["sepolicy/private/hwservice_contexts", "sepolicy/vendor/hwservice_contexts"],
                           ["-e", "-l"]),
    "vndservice_contexts": (["sepolicy/vendor/vndservice_contexts"], ["-e", "-v"]),
}
# The platform's own service contexts (its system side only).
PLATFORM_SERVICE_CONTEXTS = ("sepolicy/private/service_contexts", ["-s"])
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
# Query answers are kept in the policy cache by the policy's digest: the
# same policy gives the same answers, so the checks of a run that share a
# policy ask setools once.
POLICY_DIGESTS = {}


def query(tool, binary, *args):
    """The output of sesearch or seinfo on the policy, asked once per policy
    and question."""
    cache_root = os.environ.get(POLICY_CACHE_ENV)
    path = None
    if cache_root:
        if binary not in POLICY_DIGESTS:
            with open(binary, "rb") as f:
                POLICY_DIGESTS[binary] = hashlib.sha256(f.read()).hexdigest()[:16]
        question = hashlib.sha256("\0".join((tool,) + args).encode()).hexdigest()[:16]
        path = os.path.join(cache_root, "queries-" + POLICY_DIGESTS[binary], question)
        if os.path.exists(path):
            with open(path) as f:
                return f.read()
    result = run([tool, *args, binary] if tool == "sesearch" else [tool, binary, *args])
    if result.returncode != 0:
        raise RuntimeError(f"{tool} {' '.join(args)}: {result.stderr.strip()}")
    if path:
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(f"{path}.{os.getpid()}", "w") as f:
            f.write(result.stdout)
        os.replace(f"{path}.{os.getpid()}", path)
    return result.stdout


def sesearch(binary, *args):
    """Parsed rules: (kind, source, target, class, permissions or ioctls).
    Each query runs once; the policy files do not change during a run."""
    key = (binary, args)
    if key in SESEARCH_RESULTS:
        return SESEARCH_RESULTS[key]
    # The vendor side names a public type T through its attribute T_29_0;
    # rules are told with the names our files write.
    rules = []
    for line in query("sesearch", binary, *args).splitlines():
        m = re.match(r"^(allow|allowxperm|type_transition) (\S+) (\S+):(\S+) (.*?);", line)
        if not m:
            continue
        kind, source, target, tclass, rest = m.groups()
        rest = rest.replace("ioctl ", "", 1) if kind == "allowxperm" else rest
        values = set(rest.strip("{} ").split())
        if kind == "type_transition":
            values = {unversioned(v) for v in values}
        rules.append((kind, unversioned(source), unversioned(target), tclass, values))
    SESEARCH_RESULTS[key] = rules
    return rules


ATTRIBUTE_MEMBERS = {}


def attribute_members(binary):
    """{attribute: its types} of the compiled policy."""
    if binary not in ATTRIBUTE_MEMBERS:
        members = {}
        attribute = None
        for line in query("seinfo", binary, "-x", "-a").splitlines():
            m = re.match(r"^\s+attribute (\S+);$", line)
            if m:
                attribute = members.setdefault(unversioned(m.group(1)), set())
            elif attribute is not None and line.strip():
                attribute.add(unversioned(line.strip()))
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


def own_rules(conf, domain):
    """The allow rules our files (and the macros they call) write for the
    domain, as m4 expanded them: [(file:line, domain, target, class,
    permissions)]. The device's policy cannot tell them from the platform's:
    secilc expands the platform's rules for attributes into its types."""
    rules = []
    for place, statement in our_statements(conf):
        m = re.match(r"^allow\s+(\{[^}]*\}|\S+)\s+(\{[^}]*\}|\S+?)\s*:\s*(\{[^}]*\}|\S+)\s+(.*)$", statement)
        if not m:
            continue
        sources, targets, classes = (set(g.strip("{} ").split()) for g in m.groups()[:3])
        perms = set(m.group(4).replace("{", " ").replace("}", " ").split())
        if domain not in sources:
            continue
        for target in targets:
            for tclass in classes:
                rules.append((place, domain, domain if target == "self" else target, tclass, perms))
    return rules


def xperm_values(words):
    values = set()
    for word in words:
        low, _, high = word.partition("-")
        values |= set(range(int(low, 16), int(high or low, 16) + 1))
    return values


def check_contexts_files(binary, tools, platform):
    """Every contexts file of our folders, and the platform's of each kind,
    through the platform's checkfc against the device's policy; a file in our
    folders that the device build does not read is a fault of its own."""
    for name, (platform_files, flags) in CONTEXTS_FILES.items():
        ours = [os.path.join(d, name) for d in POLICY_DIRS if os.path.exists(os.path.join(TOP, d, name))]
        theirs = [os.path.join(platform, p) for p in platform_files if os.path.exists(os.path.join(platform, p))]
        for path in theirs + ours:
            result = run([tools["checkfc"], *flags, binary, path])
            if result.returncode != 0:
                fail(path, "checkfc refuses it against the device's policy:\n" + (result.stderr + result.stdout).strip())
    path, flags = PLATFORM_SERVICE_CONTEXTS
    result = run([tools["checkfc"], *flags, binary, os.path.join(platform, path)])
    if result.returncode != 0:
        fail(os.path.join(platform, path), "checkfc refuses it:\n" + (result.stderr + result.stdout).strip())


def check_file_contexts(binary, build_dir, platform, data_dir):
    """The contexts file every lookup here uses (the platform's and ours, as
    the device concatenates them), or None."""
    system, vendor = file_contexts_files(platform)
    contexts = os.path.join(build_dir, "file_contexts")
    with open(contexts, "w") as out:
        for path in system + vendor:
            with open(os.path.join(TOP, path)) as f:
                out.write(f.read() + "\n")
    labels = dict(OTHER_LABELS)
    if data_dir is not None:
        labels[data_dir] = (stat.S_IFDIR, "fusiond_data_file")
        labels.update({os.path.join(data_dir, name): (stat.S_IFREG, "fusiond_data_file") for name in DATA_FILES})
        # A name that only begins like the directory is not the daemon's.
        labels[data_dir + "x"] = (stat.S_IFDIR, label_of(contexts, os.path.dirname(data_dir), stat.S_IFDIR))
    for path, (mode, want) in sorted(labels.items()):
        got = label_of(contexts, path, mode)
        if got != want:
            kind = KIND_NAMES[mode]
            fail("daemon/sepolicy/file_contexts", f"{path} ({kind}) is labelled {got or '(nothing)'}, not {want}")
    return contexts


KIND_NAMES = {stat.S_IFDIR: "directory", stat.S_IFREG: "regular file", stat.S_IFCHR: "character device"}


def label_of(contexts, path, mode):
    """The type the contexts give path as a file of this kind (stat's
    S_IF* bits), or ''."""
    result = run(["selabel_lookup", "-b", "file", "-f", contexts, "-k", path, "-t", str(mode)])
    context = result.stdout.strip().rsplit(" ", 1)[-1]
    parts = context.split(":")
    return parts[2] if result.returncode == 0 and len(parts) > 2 else ""


def check_policy_queries(binary, conf):
    te = "daemon/sepolicy/fusiond.te"
    # What our rules grant it.
    own = own_rules(conf, "fusiond")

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
    for place, _, target, tclass, perms in own:
        if tclass in FILE_CLASSES and perms & WRITE_PERMS and target != "fusiond_data_file":
            fail(place, f"fusiond may {' '.join(sorted(perms & WRITE_PERMS))} {target}:{tclass}")
        if (
            tclass in ("chr_file", "blk_file")
            and "open" in perms
            and target not in ("input_device", "sensor_report_device")
        ):
            fail(place, f"fusiond may open {target}:{tclass}")
    xperms = {}
    for _, _, target, tclass, values in sesearch(binary, "--allowxperm", "-s", "fusiond"):
        xperms.setdefault((target, tclass), set()).update(xperm_values(values))
    for target, want in (("input_device", INPUT_IOCTLS), ("sensor_report_device", REPORT_IOCTLS)):
        got = xperms.get((target, "chr_file"), set())
        if got != want:
            fail(te, f"ioctls allowed on {target}: {sorted(map(hex, got))}, wanted {sorted(map(hex, want))}")
    for place, _, target, tclass, perms in own:
        if "ioctl" in perms and tclass == "chr_file" and (target, tclass) not in xperms:
            fail(place, f"fusiond may send any ioctl to {target}:{tclass}")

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
    ours = own_rules(conf, "hal_power_default")
    for place, _, target, tclass, perms in ours:
        if tclass not in FILE_CLASSES:
            continue
        beyond_writing = perms & (WRITE_PERMS - {"write", "append"})
        if beyond_writing:
            fail(place, f"hal_power_default may {' '.join(sorted(beyond_writing))} {target}:{tclass}")
        if perms & {"write", "append"} and (target, tclass) != ("sysfs_cpufreq_governor", "file"):
            fail(place, f"hal_power_default may write {target}:{tclass}")
    genfscon = query("seinfo", binary, "--genfscon")
    for directory in CPUFREQ_GOVERNOR_DIRS:
        if not re.search(
            rf"genfscon\s+sysfs\s+{re.escape(directory)}\s+\S+:sysfs_cpufreq_governor:", genfscon
        ):
            fail("power/sepolicy/genfs_contexts", f"{directory} is not labelled sysfs_cpufreq_governor")

"""How the platform's build reads policy files (m4 over each kind of file in
its order, with its flags), where our rules came from (file and line, also
for macro-made rules), the neverallow failures told against them, and the
platform's build-time policy tests on the device's policy."""

import glob
import hashlib
import json
import os
import re

from .platform_folder import find_platform
from .report import TOP, fail, run


POLICY_DIRS = ["daemon/sepolicy", "power/sepolicy"]
# Where a check keeps what it built and asked (the policy cache).
POLICY_CACHE_ENV = "KESTREL_POLICY_CACHE"
PLATFORM_POLICY_TESTS = "sepolicy/tests"
# The treble tests that judge a device's policy (the fourth, the mapping to
# the release before, judges the platform's pieces alone).
DEVICE_TREBLE_TESTS = ["CoredomainViolations", "CoreDatatypeViolations", "ViolatorAttributes"]
# How the platform's build assembles each policy.conf: m4 over these kinds of
# files in this order, each kind taken from each folder in turn (the
# platform's, then the device's: ours).
POLICY_KINDS = [
    "security_classes",
    "initial_sids",
    "access_vectors",
    "global_macros",
    "neverallow_macros",
    "mls_macros",
    "mls_decl",
    "mls",
    "policy_capabilities",
    "te_macros",
    "attributes",
    "ioctl_defines",
    "ioctl_macros",
    "*.te",
    "roles_decl",
    "roles",
    "users",
    "initial_sid_contexts",
    "fs_use",
    "genfs_contexts",
    "port_contexts",
]
# A user build of a full-treble ARMv7 device; every other target_* flag off.
M4_DEFINES = {
    "mls_num_sens": "1",
    "mls_num_cats": "1024",
    "target_build_variant": "user",
    "target_arch": "arm",
    "target_full_treble": "true",
    "target_compatible_property": "true",
    "target_with_dexpreopt": "false",
    "target_with_asan": "false",
    "target_with_native_coverage": "false",
    "target_exclude_build_test": "false",
    "target_recovery": "false",
}
POLICY_VERSION = "30"
# The release the vendor side targets: BOARD_SEPOLICY_VERS of a device that
# ships with this release.
VENDOR_VERSION = "29.0"
# A kept link is one short line.
LINK_SIZE_BYTES = 256
PLATFORM_FILE_CONTEXTS = "sepolicy/private/file_contexts"
PLATFORM_VENDOR_FILE_CONTEXTS = "sepolicy/vendor/file_contexts"

def platform_dir():
    """The platform's version-10 folder, or None."""
    return find_platform(TOP)


def policy_parts_of(platform, dirs):
    """The files m4 reads from these folders, kind by kind, folder by folder."""
    parts = []
    for kind in POLICY_KINDS:
        for directory in dirs:
            parts += [link_target(p) for p in sorted(glob.glob(os.path.join(directory, kind), root_dir=TOP))]
    return parts


def link_target(path):
    """The file path stands for: the platform's reqd_mask/ links four files
    of private/, and its folder keeps each link as a file holding the
    target's relative path."""
    if not os.path.isabs(path) or os.path.islink(path) or os.path.getsize(path) > LINK_SIZE_BYTES:
        return path
    with open(path) as f:
        text = f.read().strip()
    target = os.path.normpath(os.path.join(os.path.dirname(path), text))
    return target if text and "\n" not in text and text.startswith("..") and os.path.isfile(target) else path


def our_statements(conf):
    """The statements of our policy files as m4 expanded them: [(file:line,
    statement)], the place read from m4's #line markers (a macro's
    statements carry the line of its call)."""
    statements = []
    current = None
    number = 0
    statement = ""
    start = None
    for line in conf.splitlines():
        marker = re.match(r'^#line (\d+)(?: "(.*)")?$', line)
        if marker:
            if marker.group(2) is not None:
                current = marker.group(2) if not os.path.isabs(marker.group(2)) else None
            number = int(marker.group(1))
            statement = ""
            continue
        at = number
        number += 1
        if current is None:
            continue
        if not statement.strip():
            start = at
        statement += " " + line.split("#", 1)[0]
        while ";" in statement:
            head, statement = statement.split(";", 1)
            if head.strip():
                statements.append((f"{current}:{start}", head.strip()))
            start = at
    return statements


def our_rules(conf):
    """The allow rules of our policy files: [(file:line, source names,
    target names, class names)]."""
    rules = []
    for place, statement in our_statements(conf):
        m = re.match(r"^allow(?:xperm)?\s+(\{[^}]*\}|\S+)\s+(\{[^}]*\}|\S+?)\s*:\s*(\{[^}]*\}|\S+)", statement)
        if m:
            rules.append((place, *[set(g.strip("{} ").split()) for g in m.groups()]))
    return rules


def unversioned(name):
    """A type's name as our files write it: the vendor side names the public
    type T through the attribute T_29_0."""
    return re.sub(r"_" + re.escape(VENDOR_VERSION.replace(".", "_")) + "$", "", name)


def blame_neverallows(output, conf):
    """Each neverallow failure secilc reports for the combined policy, named
    after the file and line of ours that grants it (all our policy folders
    when no rule of ours names it); whether there was one."""
    rules = our_rules(conf)
    told = set()
    blocks = re.split(r"^(?=neverallow check failed at )", output, flags=re.M)
    for block in blocks:
        head = re.match(r"neverallow check failed at (\S+?)(?::\d+)?(?: from (\S+))?\n", block)
        if not head:
            continue
        where = os.path.basename(head.group(2) or head.group(1))
        for m in re.finditer(r"^\s+\(allow (\S+) (\S+) \((\S+) \(([^)]*)\)\)\)", block, re.M):
            source, target, tclass, perms = m.groups()
            source, target = unversioned(source), unversioned(target)
            rule = f"allow {source} {target}:{tclass} {{ {perms} }};"
            places = sorted(
                {
                    place
                    for place, sources, targets, classes in rules
                    if source in sources
                    and (target in targets or ("self" in targets and target == source))
                    and tclass in classes
                }
            )
            for place in places or [", ".join(POLICY_DIRS)]:
                if (place, rule) not in told:
                    told.add((place, rule))
                    fail(place, f"the platform forbids {rule} (neverallow in {where})")
    return bool(told)


def file_contexts_files(platform):
    """(the platform's own file contexts, the vendor ones: the platform's vendor
    file and ours), as the platform's build hands them to its policy tests."""
    ours = [
        os.path.join(d, "file_contexts")
        for d in POLICY_DIRS
        if os.path.exists(os.path.join(TOP, d, "file_contexts"))
    ]
    return [os.path.join(platform, PLATFORM_FILE_CONTEXTS)], [
        os.path.join(platform, PLATFORM_VENDOR_FILE_CONTEXTS)
    ] + ours


def labelled_types(path):
    """The types a file contexts file of ours labels paths with."""
    with open(os.path.join(TOP, path)) as f:
        return {line.split()[-1].split(":")[2] for line in f if line.split() and line.count(":") >= 3}


def check_platform_policy_tests(binary, tools, pieces, platform):
    """The platform's build-time policy tests on the device's policy, with
    the platform's file contexts and ours: sepolicy_tests.py, and
    treble_sepolicy_tests.py as the build runs it for the release before
    (core-domain, core-data-type and violator-attribute tests on the device's
    policy; the mapping to 28.0 on the platform's pieces)."""
    tests = os.path.join(platform, PLATFORM_POLICY_TESTS)
    system, vendor = file_contexts_files(platform)
    contexts = []
    for path in system + vendor:
        contexts += ["-f", os.path.join(TOP, path)]
    runner = [os.path.join(TOP, "tools", "platform-policy-tests"), tests]
    common = ["-l", tools["libsepolwrap"], "-p", binary, *contexts]
    piece = lambda name: os.path.join(pieces, name)  # noqa: E731
    # The mapping test compares only the platform's pieces (built and run
    # with them); these three look at the device's policy.
    treble = ["--treble", *common] + [arg for test in DEVICE_TREBLE_TESTS for arg in ("-t", test)]
    for args, name in ((common, "sepolicy_tests.py"), (treble, "treble_sepolicy_tests.py")):
        status, output = _memo(runner + args, [binary, tools["libsepolwrap"], runner[0]]
                               + [os.path.join(TOP, p) for p in system + vendor]
                               + sorted(glob.glob(os.path.join(tests, "*.py"))))
        if status != 0:
            blame_platform_tests(name, output, vendor[1:])


def _memo(args, inputs):
    """(status, output) of a command whose result depends only on its
    arguments and the contents of the input files: asked once per run for
    the same ones (kept in the policy cache, when the check has one)."""
    cache_root = os.environ.get(POLICY_CACHE_ENV)
    path = None
    if cache_root:
        # Paths differ from tree to tree; what they hold is what counts.
        digest = hashlib.sha256("\0".join(a for a in args if not os.path.exists(a)).encode())
        for name in inputs:
            with open(name, "rb") as f:
                digest.update(hashlib.sha256(f.read()).digest())
        path = os.path.join(cache_root, "policy-tests", digest.hexdigest()[:16])
        if os.path.exists(path):
            with open(path) as f:
                kept = json.load(f)
            return kept["status"], kept["output"]
    result = run(args)
    status, output = result.returncode, (result.stderr + result.stdout).strip()
    if path:
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(f"{path}.{os.getpid()}", "w") as f:
            json.dump({"status": status, "output": output}, f)
        os.replace(f"{path}.{os.getpid()}", path)
    return status, output


def check_treble_compat(tools, pieces, platform):
    """treble_sepolicy_tests.py as the build runs it for the release before,
    on the platform's pieces alone: its mapping test (TrebleCompatMapping)
    reads nothing of ours. The output, or None when it passes."""
    piece = lambda name: os.path.join(pieces, name)  # noqa: E731
    system, vendor = file_contexts_files(platform)
    result = run([
        os.path.join(TOP, "tools", "platform-policy-tests"), os.path.join(platform, PLATFORM_POLICY_TESTS),
        "--treble", "-l", tools["libsepolwrap"], "-p", piece("base_plat_sepolicy"),
        "-f", os.path.join(platform, PLATFORM_FILE_CONTEXTS), "-f", os.path.join(platform, PLATFORM_VENDOR_FILE_CONTEXTS),
        "-b", piece("base_plat_sepolicy"), "-m", piece("old_mapping_combined.cil"),
        "-o", piece("old_plat_sepolicy"), "-u", piece("pub_policy.cil"),
    ])
    return None if result.returncode == 0 else (result.stderr + result.stdout).strip()


def blame_platform_tests(name, output, ours):
    """Each complaint of the platform's tests, told against the file of ours
    that labels (or runs) the types it names."""
    named = False
    lines = output.splitlines()
    for index, line in enumerate(lines):
        m = re.match(r"^(?:SELinux: )?The following (?:types|domains?\(?s?\)?) .*?:\s*(.*)$", line)
        if not m:
            continue
        named = True
        names = m.group(1).split() or (lines[index + 1].split() if index + 1 < len(lines) else [])
        wanted = set(names) | {n + "_exec" for n in names}
        blamed = [path for path in ours if wanted & labelled_types(path)]
        for path in blamed or [", ".join(POLICY_DIRS)]:
            fail(path, f"{name}: {line.strip()} {' '.join(names) if not m.group(1) else ''}".strip())
    if not named:
        fail(", ".join(POLICY_DIRS), f"the platform's {name} failed:\n{output}")

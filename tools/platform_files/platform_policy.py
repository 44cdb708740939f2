"""The platform's own version-10 policy with ours, built as the platform's
build builds its monolithic policy (every neverallow checked), and the
platform's build-time policy tests on it."""

import glob
import os
import re

from .platform_folder import find_platform
from .report import TOP, fail, run


POLICY_DIRS = ["daemon/sepolicy", "power/sepolicy"]
PLATFORM_POLICY_DIRS = ["sepolicy/public", "sepolicy/private", "sepolicy/vendor"]
PLATFORM_POLICY_TESTS = "sepolicy/tests"
# How the platform's build assembles the monolithic policy its neverallow rules
# are checked on: m4 over these kinds of files in this order, each kind taken
# from public/, private/, vendor/ and then the device's folders (ours).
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
PLATFORM_FILE_CONTEXTS = "sepolicy/private/file_contexts"
PLATFORM_VENDOR_FILE_CONTEXTS = "sepolicy/vendor/file_contexts"

# Reference domains compiled in beside ours, declared as fusiond is and as
# the platform declares its hal_power_default, with nothing of their own:
# what the platform grants every such domain, to tell our rules from its.
REFERENCE_DOMAIN = "kestrel_reference"
POWER_REFERENCE_DOMAIN = "kestrel_power_reference"
REFERENCE_POLICY = """type kestrel_reference, domain;
type kestrel_reference_exec, exec_type, vendor_file_type, file_type;
init_daemon_domain(kestrel_reference)
type kestrel_power_reference, domain;
hal_server_domain(kestrel_power_reference, hal_power)
type kestrel_power_reference_exec, exec_type, vendor_file_type, file_type;
init_daemon_domain(kestrel_power_reference)
"""

def platform_dir():
    """The platform's version-10 folder, or None."""
    return find_platform(TOP)


def policy_parts(platform, device_dirs):
    """The files m4 reads, in the platform build's order: ours relative to the
    top (so that errors name them as the tree does), the platform's absolute."""
    dirs = [os.path.join(platform, d) for d in PLATFORM_POLICY_DIRS] + device_dirs
    parts = []
    for kind in POLICY_KINDS:
        for directory in dirs:
            parts += sorted(glob.glob(os.path.join(directory, kind), root_dir=TOP))
    return parts


def our_rules(conf):
    """The allow rules of our policy files as m4 expanded them: [(file, source
    names, target names, class names)], read between m4's #line markers."""
    rules = []
    current = None
    statement = ""
    for line in conf.splitlines():
        marker = re.match(r'^#line \d+ "(.*)"$', line)
        if marker:
            current = marker.group(1) if not os.path.isabs(marker.group(1)) else None
            statement = ""
            continue
        if current is None:
            continue
        statement += " " + line
        if ";" not in line:
            continue
        m = re.match(
            r"^\s*allow(?:xperm)?\s+(\{[^}]*\}|\S+)\s+(\{[^}]*\}|\S+?)\s*:\s*(\{[^}]*\}|\S+)", statement
        )
        if m:
            names = [set(g.strip("{} ").split()) for g in m.groups()]
            rules.append((current, *names))
        statement = ""
    return rules


def blame_neverallows(output, conf):
    """Each neverallow failure checkpolicy reports, named after the file of ours
    that grants it (all our policy folders when no rule of ours names it)."""
    rules = our_rules(conf)
    found = False
    violation = re.compile(r"neverallow on line \d+ of (\S+).*?violated by (allow (\S+) (\S+):(\S+) [^;]*;)")
    for m in violation.finditer(output):
        found = True
        platform_file, rule, source, target, tclass = m.groups()
        files = sorted(
            {
                f
                for f, sources, targets, classes in rules
                if source in sources and (target in targets or ("self" in targets and target == source))
                and tclass in classes
            }
        )
        for f in files or [", ".join(POLICY_DIRS)]:
            fail(f, f"the platform forbids {rule} (neverallow in {os.path.basename(platform_file)})")
    return found


def build_policy(build_dir, platform):
    """The platform's policy with ours (and the reference domains), compiled
    as the platform's build does it, every neverallow checked; the binary's
    path, or None."""
    conf_path = os.path.join(build_dir, "policy.conf")
    binary = os.path.join(build_dir, "policy." + POLICY_VERSION)
    reference = os.path.join(build_dir, "reference")
    os.makedirs(reference, exist_ok=True)
    with open(os.path.join(reference, "reference.te"), "w") as f:
        f.write(REFERENCE_POLICY)
    defines = [f"-D{flag}={value}" for flag, value in M4_DEFINES.items()]
    result = run(["m4", "--fatal-warnings", *defines, "-s"] + policy_parts(platform, POLICY_DIRS + [reference]))
    if result.returncode != 0:
        fail(", ".join(POLICY_DIRS), "m4 failed: " + result.stderr.strip())
        return None
    conf = result.stdout
    with open(conf_path, "w") as f:
        f.write(conf)
    # m4 -s keeps #line markers, so checkpolicy's errors name our files.
    result = run(["checkpolicy", "-M", "-c", POLICY_VERSION, "-o", binary, conf_path])
    if result.returncode != 0:
        output = (result.stderr + result.stdout).strip()
        if not blame_neverallows(output, conf):
            fail("policy", "checkpolicy failed:\n" + output)
        return None
    return binary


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


def check_platform_policy_tests(binary, build_dir, platform):
    """The platform's build-time policy tests (its core-data-type test among
    them) on the policy, their helper library built here against Debian's
    libsepol."""
    tests = os.path.join(platform, PLATFORM_POLICY_TESTS)
    library = os.path.join(build_dir, "libsepolwrap.so")
    # The helper leans on <memory> without including it; libc++ pulls it in.
    result = run(
        ["c++", "-shared", "-fPIC", "-O1", "-include", "memory", "-I", os.path.join(tests, "include"),
         "-I", "/usr/include/android", "-o", library, os.path.join(tests, "sepol_wrap.cpp"), "-l:libsepol.a"]
    )
    if result.returncode != 0:
        fail(os.path.join(tests, "sepol_wrap.cpp"), "does not build against libsepol:\n" + result.stderr.strip())
        return
    system, vendor = file_contexts_files(platform)
    args = [os.path.join(TOP, "tools", "platform-policy-tests"), tests, "-l", library, "-p", binary]
    for path in system + vendor:
        args += ["-f", os.path.join(TOP, path)]
    result = run(args)
    if result.returncode == 0:
        return
    output = (result.stderr + result.stdout).strip()
    complaints = re.findall(r"^The following types .*?: (.*)$", output, re.M)
    if not complaints:
        fail("policy", "the platform's policy tests failed:\n" + output)
    for line in output.splitlines():
        m = re.match(r"^The following types .*?: (.*)$", line)
        if not m:
            continue
        types = set(m.group(1).split())
        blamed = [path for path in vendor[1:] if types & labelled_types(path)]
        for path in blamed or ["policy"]:
            fail(path, line)

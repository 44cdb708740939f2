"""The policy a version-10 device loads: the split policy, built with the
platform's own tools as its Android.mk and build/build_sepolicy.py build it.
The platform's pieces (the mask, the public policy, the platform policy with
its technical debt, the 29.0 mapping, the versioned public policy) depend on
nothing of ours and are built once per platform folder; the vendor side (the
platform's vendor/ and our folders, against the public policy and the mask
only) and the combined policy are built for each vendor policy.conf, and kept
under a name made from it."""

import hashlib
import os
import re
import shutil

from .platform_policy import (
    M4_DEFINES,
    POLICY_CACHE_ENV,
    POLICY_DIRS,
    POLICY_VERSION,
    VENDOR_VERSION,
    blame_neverallows,
    check_treble_compat,
    policy_parts_of,
)
from .policy_tools import ToolBuildError, policy_tools
from .report import fail, run

# Where the tools and the platform's pieces are kept between checks.
CACHE_ENV = POLICY_CACHE_ENV
# The files of the platform's folder each piece is made of.
PUBLIC = "sepolicy/public"
PRIVATE = "sepolicy/private"
VENDOR = "sepolicy/vendor"
REQD_MASK = "sepolicy/reqd_mask"
TECHNICAL_DEBT = "sepolicy/private/technical_debt.cil"
# The release before, whose vendor images this platform must still run: the
# platform's build tests its mapping for every device (treble_sepolicy_tests
# of 28.0).
OLD_VERSION = "28.0"
OLD_PREBUILTS = "sepolicy/prebuilts/api/" + OLD_VERSION
OLD_MAPPING = "sepolicy/private/compat/" + OLD_VERSION + "/" + OLD_VERSION
# The secilc flags of every merge: several declarations of one name, MLS on,
# the generated attributes expanded.
SECILC_FLAGS = ["-m", "-M", "true", "-G", "-c", POLICY_VERSION]
# The pieces in the order the platform combines them (precompiled_sepolicy).
DEVICE_PIECES = ["plat_sepolicy.cil", "mapping/" + VENDOR_VERSION + ".cil", "plat_pub_versioned.cil",
                 "vendor_sepolicy.cil"]
DEVICE_POLICY = "precompiled_sepolicy"


class PieceError(Exception):
    pass


def _m4(platform, dirs, out):
    """policy.conf of these folders (the platform's relative to its folder,
    ours relative to the top), as transform-policy-to-conf writes it."""
    defines = [f"-D{flag}={value}" for flag, value in M4_DEFINES.items()]
    result = run(["m4", "--fatal-warnings", *defines, "-s", *policy_parts_of(platform, dirs)])
    if result.returncode != 0:
        raise PieceError("m4: " + result.stderr.strip())
    with open(out, "w") as f:
        f.write(result.stdout)
    return result.stdout


def _tool(args):
    result = run(args)
    if result.returncode != 0:
        raise PieceError(f"{os.path.basename(args[0])}: " + (result.stderr + result.stdout).strip())


def filter_out(pattern_files, target):
    """build_sepolicy.py's filter_out: drops every line of target that is a
    line of one of the pattern files. (Its own copy writes text into a binary
    temporary file, which only Python 2 takes.)"""
    patterns = set()
    for path in pattern_files:
        with open(path) as f:
            patterns.update(f.readlines())
    with open(target) as f:
        kept = [line for line in f.readlines() if line not in patterns]
    with open(target, "w") as f:
        f.writelines(kept)


def _pieces_key(platform, tools):
    digest = hashlib.sha256(repr(sorted(M4_DEFINES.items())).encode())
    for tool in sorted(tools.values()):
        digest.update(tool.encode())
    for folder in (PUBLIC, PRIVATE, REQD_MASK):
        for root, dirs, files in os.walk(os.path.join(platform, folder)):
            dirs.sort()
            for name in sorted(files):
                path = os.path.join(root, name)
                digest.update(os.path.relpath(path, platform).encode() + b"\0")
                with open(path, "rb") as f:
                    digest.update(hashlib.sha256(f.read()).digest())
    return digest.hexdigest()[:16]


def _build_platform_pieces(platform, tools, out):
    conf = lambda name: os.path.join(out, name + ".conf")  # noqa: E731
    cil = lambda name: os.path.join(out, name + ".cil")  # noqa: E731
    checkpolicy = [tools["checkpolicy"], "-C", "-M", "-c", POLICY_VERSION]
    # reqd_policy_mask: the bare minimum checkpolicy needs, taken out of every
    # exported piece again.
    _m4(platform, [os.path.join(platform, REQD_MASK)], conf("reqd_policy_mask"))
    _tool([*checkpolicy, "-o", cil("reqd_policy_mask"), conf("reqd_policy_mask")])
    # pub_policy: what vendor policy may name (no product policy here, so it
    # is also plat_pub_policy).
    _m4(platform, [os.path.join(platform, d) for d in (PUBLIC, REQD_MASK)], conf("pub_policy"))
    _tool([*checkpolicy, "-o", cil("pub_policy"), conf("pub_policy")])
    filter_out([cil("reqd_policy_mask")], cil("pub_policy"))
    # plat_sepolicy: public + private with the technical debt, every
    # neverallow of the platform on it alone.
    _m4(platform, [os.path.join(platform, d) for d in (PUBLIC, PRIVATE)], conf("plat_policy"))
    _tool([*checkpolicy, "-o", cil("plat_sepolicy"), conf("plat_policy")])
    with open(cil("plat_sepolicy"), "a") as out_file, open(os.path.join(platform, TECHNICAL_DEBT)) as debt:
        out_file.write(debt.read())
    _tool([tools["secilc"], *SECILC_FLAGS, cil("plat_sepolicy"), "-o", os.devnull, "-f", os.devnull])
    # The mapping of this release: each public type T is the attribute T_29_0.
    os.makedirs(os.path.join(out, "mapping"), exist_ok=True)
    mapping = os.path.join(out, DEVICE_PIECES[1])
    _tool([tools["version_policy"], "-b", cil("pub_policy"), "-m", "-n", VENDOR_VERSION, "-o", mapping])
    # plat_pub_versioned: the public policy as the vendor side sees it.
    _tool([tools["version_policy"], "-b", cil("pub_policy"), "-t", cil("pub_policy"), "-n", VENDOR_VERSION,
           "-o", cil("plat_pub_versioned")])
    _tool([tools["secilc"], *SECILC_FLAGS, "-N", cil("plat_sepolicy"), mapping, cil("plat_pub_versioned"),
           "-o", os.devnull, "-f", os.devnull])
    # What the treble tests compare: the platform's policy alone as a binary,
    # the previous release's, and the mapping to it with its ignore list.
    _tool([tools["secilc"], *SECILC_FLAGS, cil("plat_sepolicy"), "-o", os.path.join(out, "base_plat_sepolicy"),
           "-f", os.devnull])
    old = os.path.join(platform, OLD_PREBUILTS)
    _m4(platform, [os.path.join(old, "public"), os.path.join(old, "private")], conf("old_plat_policy"))
    _tool([*checkpolicy, "-o", cil("old_plat_sepolicy"), conf("old_plat_policy")])
    with open(cil("old_plat_sepolicy"), "a") as out_file, open(os.path.join(old, "private", "technical_debt.cil")) as debt:
        out_file.write(debt.read())
    _tool([tools["secilc"], *SECILC_FLAGS, cil("old_plat_sepolicy"), "-o", os.path.join(out, "old_plat_sepolicy"),
           "-f", os.devnull])
    with open(cil("old_mapping_combined"), "w") as combined:
        for suffix in (".cil", ".ignore.cil"):
            with open(os.path.join(platform, OLD_MAPPING + suffix)) as f:
                combined.write(f.read())


def platform_pieces(platform, cache_root):
    """(tools, the folder of the platform's pieces), built under cache_root the
    first time; None (after a failure naming the platform's file) when they
    do not build."""
    try:
        tools = policy_tools(platform, cache_root)
    except ToolBuildError as e:
        fail(platform, "the platform's policy tools do not build: " + str(e))
        return None
    done = os.path.join(cache_root, "platform-policy-" + _pieces_key(platform, tools))
    if not os.path.isdir(done):
        work = f"{done}.{os.getpid()}.tmp"
        shutil.rmtree(work, ignore_errors=True)
        os.makedirs(work)
        try:
            _build_platform_pieces(platform, tools, work)
            complaint = check_treble_compat(tools, work, platform)
            if complaint:
                raise PieceError("treble_sepolicy_tests.py against " + OLD_VERSION + ":\n" + complaint)
            os.rename(work, done)
        except PieceError as e:
            fail(os.path.join(platform, "sepolicy"), "the platform's own policy pieces do not build: " + str(e))
            return None
        except OSError:
            if not os.path.isdir(done):
                raise
        finally:
            shutil.rmtree(work, ignore_errors=True)
    return tools, done


def build_device_policy(build_dir, platform, cache_root, our_dirs=POLICY_DIRS):
    """The vendor side of our folders (our_dirs: copies of them in their
    place) and the policy the device loads: (its path, the tools, the
    platform's pieces' folder), or None after failures naming our files."""
    found = platform_pieces(platform, cache_root)
    if found is None:
        return None
    tools, pieces = found
    out = os.path.join(build_dir, "split")
    os.makedirs(out, exist_ok=True)
    piece = lambda name: os.path.join(pieces, name)  # noqa: E731
    conf_path = os.path.join(out, "vendor_policy.conf")
    raw = os.path.join(out, "vendor_policy_raw.cil")
    vendor = os.path.join(out, "vendor_sepolicy.cil")
    dirs = [os.path.join(platform, d) for d in (PUBLIC, REQD_MASK, VENDOR)] + list(our_dirs)
    try:
        conf = _m4(platform, dirs, conf_path)
    except PieceError as e:
        fail(", ".join(POLICY_DIRS), str(e))
        return None
    # The same vendor side gives the same policy: kept under a name made from
    # its policy.conf (secilc's neverallow checks are most of a check's time).
    kept = os.path.join(cache_root, "device-policy-" + hashlib.sha256(
        (os.path.basename(pieces) + "\0" + conf).encode()).hexdigest()[:16])
    binary = os.path.join(out, DEVICE_POLICY)
    if os.path.isdir(kept):
        shutil.copyfile(os.path.join(kept, DEVICE_POLICY), binary)
        shutil.copyfile(os.path.join(kept, "vendor_sepolicy.cil"), vendor)
        return binary, tools, pieces
    # build_sepolicy.py build_cil: compile against the public policy and the
    # mask, drop the mask, version, drop what the public policy declares.
    result = run([tools["checkpolicy"], "-C", "-M", "-c", POLICY_VERSION, "-o", raw, conf_path])
    if result.returncode != 0:
        _blame_compile(result.stderr + result.stdout, "the vendor policy does not compile against the public one")
        return None
    filter_out([piece("reqd_policy_mask.cil")], raw)
    result = run([tools["version_policy"], "-b", piece("pub_policy.cil"), "-t", raw, "-n", VENDOR_VERSION,
                  "-o", vendor])
    if result.returncode != 0:
        _blame_compile(result.stderr + result.stdout, "version_policy refuses the vendor policy")
        return None
    filter_out([piece("plat_pub_versioned.cil")], vendor)
    cils = [piece(name) for name in DEVICE_PIECES[:3]] + [vendor]
    result = run([tools["secilc"], *SECILC_FLAGS, *cils, "-o", binary, "-f", os.devnull])
    if result.returncode != 0:
        _blame_merge(result.stderr + result.stdout, conf)
        return None
    work = f"{kept}.{os.getpid()}.tmp"
    os.makedirs(work, exist_ok=True)
    shutil.copyfile(binary, os.path.join(work, DEVICE_POLICY))
    shutil.copyfile(vendor, os.path.join(work, "vendor_sepolicy.cil"))
    try:
        os.rename(work, kept)
    except OSError:  # another check kept the same one first
        shutil.rmtree(work, ignore_errors=True)
    return binary, tools, pieces


def _blame_compile(output, what):
    """checkpolicy's errors name the line of the file m4 read (its #line
    markers); each is told against that file."""
    named = False
    for m in re.finditer(r"^(\S+?):(\d+):ERROR (.*)$", output, re.M):
        path, line, message = m.groups()
        fail(f"{path}:{line}", f"{what}: {message.split(' at token')[0]}")
        named = True
    if not named:
        fail(", ".join(POLICY_DIRS), f"{what}:\n{output.strip()}")


def _blame_merge(output, conf):
    if not blame_neverallows(output, conf):
        fail(", ".join(POLICY_DIRS), "the combined policy does not build:\n" + output.strip())

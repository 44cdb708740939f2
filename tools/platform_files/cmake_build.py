"""The device build against the CMake build: the targets read through CMake's
file API, the facts every compile and link must keep, and each module's
sources and include folders as Soong builds them."""

import glob
import json
import os
import re

from .report import TOP, fail, run


CC_MODULE_TYPES = {
    "cc_library_static",
    "cc_library_shared",
    "cc_library_headers",
    "cc_binary",
}
# The CMake targets whose sources each module compiles. The service tool's
# module also takes the sources of the static library that holds everything
# but its main() (kept apart in CMake for the tests).
MODULE_TARGETS = {
    "libkestrel_compass": ["compass"],
    "libkestrel_fusion": ["fusion"],
    "libkestrel_fusiond_core": ["fusiond_core"],
    "fusiond": ["fusiond"],
    "sensor_recorder": ["sensor_recorder"],
    "libkestrel_data_file_decoder": ["data_file_decoder"],
    "sensor_files": ["sensor_files"],
    "kestrel_service": ["service", "service_core"],
    "power.kestrel": ["power_kestrel"],
}
# Folders that are not part of the device build.
HOST_ONLY_DIRS = ("platform/", "tools/", "build/")
# CMake compile flags that every compile of the device build must carry too:
# the arithmetic and the warnings that are errors.
REQUIRED_FLAG = re.compile(r"^(-ffp-contract=.*|-f(no-)?fast-math|-Werror(=.*)?|-Wall)$")
CXX_STANDARD_FLAG = re.compile(r"^-std=")
VERSION_SCRIPT_FLAG = re.compile(r"-Wl,--version-script=(\S+)")


def cmake_targets(build_dir):
    """{name: target JSON} of the configured tree, read through the file API."""
    query = os.path.join(build_dir, ".cmake", "api", "v1", "query")
    os.makedirs(query, exist_ok=True)
    open(os.path.join(query, "codemodel-v2"), "w").close()
    result = run(["cmake", "-S", TOP, "-B", build_dir, "-DKESTREL_TESTS=OFF", "-DKESTREL_WERROR=ON"])
    if result.returncode != 0:
        fail("CMakeLists.txt", "configuring failed:\n" + result.stdout + result.stderr)
        return {}
    reply = os.path.join(build_dir, ".cmake", "api", "v1", "reply")
    index = max(glob.glob(os.path.join(reply, "index-*.json")))
    with open(index) as f:
        codemodel_file = json.load(f)["reply"]["codemodel-v2"]["jsonFile"]
    with open(os.path.join(reply, codemodel_file)) as f:
        codemodel = json.load(f)
    targets = {}
    for entry in codemodel["configurations"][0]["targets"]:
        with open(os.path.join(reply, entry["jsonFile"])) as f:
            targets[entry["name"]] = json.load(f)
    return targets


def repo_path(path):
    """A CMake path (relative to the top or absolute) relative to the top."""
    full = path if os.path.isabs(path) else os.path.join(TOP, path)
    return os.path.relpath(os.path.normpath(full), TOP)


def compiled_sources(target):
    return {repo_path(s["path"]) for s in target.get("sources", []) if "compileGroupIndex" in s}


def shipped(target):
    source_dir = target["paths"]["source"] + "/"
    return not source_dir.startswith(HOST_ONLY_DIRS) and "/tests/" not in "/" + source_dir


def check_modules(modules, targets):
    for name, (path, mtype, built) in sorted(modules.items()):
        if mtype == "cc_defaults":
            continue
        if mtype not in CC_MODULE_TYPES:
            fail(path, f"module {name!r}: type {mtype} is not one this check knows")
            continue
        if mtype == "cc_library_headers":
            continue
        if name not in MODULE_TARGETS:
            fail(
                path,
                f"module {name!r} has no CMake target to compare with (MODULE_TARGETS in tools/platform_files/cmake_build.py)",
            )
            continue
        srcs = built["sources"]
        for dup in sorted({s for s in srcs if srcs.count(s) > 1}):
            fail(path, f"module {name!r} lists {dup} twice")
        expected = set()
        cmake_includes = set()
        for target_name in MODULE_TARGETS[name]:
            target = targets.get(target_name)
            if target is None:
                fail(path, f"module {name!r}: CMake has no target {target_name!r}")
                continue
            sources = compiled_sources(target)
            expected |= sources
            cmake_includes |= {os.path.dirname(s) or "." for s in sources}
            for group in target.get("compileGroups", []):
                for include in group.get("includes", []):
                    include_dir = repo_path(include["path"])
                    # Folders outside the tree are the platform's own headers
                    # (Debian's packages of them), which a device's libraries
                    # export to the modules that link them.
                    outside = include_dir == ".." or include_dir.startswith("../")
                    if not outside and not (include_dir + "/").startswith(HOST_ONLY_DIRS):
                        cmake_includes.add(include_dir)
        for extra in sorted(set(srcs) - expected):
            fail(
                path,
                f"module {name!r} compiles {extra}, which CMake's {'/'.join(MODULE_TARGETS[name])} does not",
            )
        for missing in sorted(expected - set(srcs)):
            fail(
                path,
                f"module {name!r} lacks {missing}, which CMake's {'/'.join(MODULE_TARGETS[name])} compiles",
            )
        bp_includes = set(built["include_dirs"]) | {os.path.dirname(s) or "." for s in srcs}
        for missing in sorted(cmake_includes - bp_includes):
            fail(
                path,
                f"module {name!r} does not see the include folder {missing}/ that CMake compiles it with",
            )
        for extra in sorted(bp_includes - cmake_includes):
            fail(path, f"module {name!r} sees the include folder {extra}/, which CMake does not give it")

    covered = {t for names in MODULE_TARGETS.values() for t in names}
    for target_name, target in sorted(targets.items()):
        if shipped(target) and compiled_sources(target) and target_name not in covered:
            fail(
                target["paths"]["source"] + "/CMakeLists.txt",
                f"target {target_name!r} ships but no Android.bp module builds it",
            )


def cmake_facts(targets):
    """What the device build must keep of the CMake build: the flags every
    compile carries, the C++ standard and each module's version script."""
    flags = {}
    standards = set()
    scripts = {}
    for name, target_names in sorted(MODULE_TARGETS.items()):
        for target_name in target_names:
            target = targets.get(target_name)
            if target is None:
                continue
            for group in target.get("compileGroups", []):
                for fragment in group.get("compileCommandFragments", []):
                    for flag in fragment["fragment"].split():
                        if REQUIRED_FLAG.match(flag):
                            flags.setdefault(flag, set()).add(target_name)
                        elif CXX_STANDARD_FLAG.match(flag) and group.get("language") == "CXX":
                            standards.add(flag)
            fragments = " ".join(f["fragment"] for f in target.get("link", {}).get("commandFragments", []))
            for script in VERSION_SCRIPT_FLAG.findall(fragments):
                scripts[name] = repo_path(script)
    if len(standards) != 1:
        fail("CMakeLists.txt", f"the shipped targets compile to {sorted(standards) or 'no'} C++ standard(s), not one")
        return None
    return {"required_flags": sorted(flags), "cxx_standard": standards.pop(), "version_scripts": scripts}

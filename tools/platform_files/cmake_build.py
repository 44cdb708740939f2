"""The device build against the CMake build: the targets read through CMake's
file API, the facts every compile and link must keep, and each module's
sources and include folders as Soong builds them."""

import glob
import json
import os
import re

from . import blueprint
from .blueprint_files import BLUEPRINT_FILES
from .report import TOP, fail, run


CC_MODULE_TYPES = {
    "cc_library_static",
    "cc_library_shared",
    "cc_library_headers",
    "cc_binary",
}
# Definitions that belong to the device build alone: the switch that makes the
# seam headers include the platform's own headers.
DEVICE_ONLY_DEFINITIONS = {"KESTREL_DEVICE_BUILD"}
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


def defined_at(target, backtrace):
    """"file:line" of a backtrace of the target's, or its CMakeLists.txt."""
    graph = target.get("backtraceGraph", {})
    nodes = graph.get("nodes", [])
    if backtrace is None or backtrace >= len(nodes):
        return target["paths"]["source"] + "/CMakeLists.txt"
    node = nodes[backtrace]
    return f"{repo_path(graph['files'][node['file']])}:{node.get('line', 0)}"


def definition_place(target):
    """Where the target is defined, as (file, line), to order targets as CMake reads them."""
    file, _, line = defined_at(target, target.get("backtrace")).rpartition(":")
    return (file, int(line)) if line.isdigit() else (file, 0)


def compiled_modules(modules):
    """{name: (build file, report)} of the modules that compile sources."""
    return {
        name: (path, built)
        for name, (path, mtype, built) in modules.items()
        if mtype in CC_MODULE_TYPES and mtype != "cc_library_headers"
    }


def declared_modules():
    """{name: (build file, type, {"sources": [...]})} of the modules as the
    build files declare them (for pairing modules with CMake targets before
    Soong runs: the facts it is given are per module)."""
    declared = {}
    for name, (path, mtype, props) in blueprint.read_modules(TOP, BLUEPRINT_FILES, fail).items():
        folder = os.path.dirname(path)
        sources = [os.path.normpath(os.path.join(folder, s)) for s in props.get("srcs", [])]
        declared[name] = (path, mtype, {"sources": sources})
    return declared


def module_targets(modules, targets):
    """{module: [CMake target names]}, derived from what both compile: each
    shipped CMake target goes to the module that compiles most of its sources;
    a target whose sources another target of that module, defined before it,
    already compiles is a program or library of its own that no module builds.
    Also the shipped targets left without a module."""
    compiled = compiled_modules(modules)
    taken = {name: [] for name in compiled}
    covered = {name: set() for name in compiled}
    left = []
    candidates = [n for n, t in targets.items() if shipped(t) and compiled_sources(t)]
    for target_name in sorted(candidates, key=lambda n: (definition_place(targets[n]), n)):
        sources = compiled_sources(targets[target_name])
        overlap = {name: len(sources & set(built["sources"])) for name, (_, built) in compiled.items()}
        best = max(sorted(overlap), key=lambda name: overlap[name], default=None)
        if best is None or overlap[best] == 0 or sources & covered[best]:
            left.append(target_name)
            continue
        taken[best].append(target_name)
        covered[best] |= sources
    return taken, left


def split_definition(text):
    name, equals, value = text.partition("=")
    return name, (value if equals else None)


def cmake_definitions(targets, target_names):
    """{name: (the definition as written, where CMake sets it)} over the
    compiles of the given targets."""
    found = {}
    for target_name in target_names:
        target = targets[target_name]
        for group in target.get("compileGroups", []):
            for define in group.get("defines", []):
                name, _ = split_definition(define["define"])
                if name == target_name + "_EXPORTS" and target["type"] in ("SHARED_LIBRARY", "MODULE_LIBRARY"):
                    continue  # CMake's own, for the library's sources (DEFINE_SYMBOL)
                found.setdefault(name, (define["define"], defined_at(target, define.get("backtrace"))))
    return found


def definition_problems(module, build_file, cmake, blueprint):
    """What differs between a module's definitions in CMake ({name: (text,
    where)}) and in its build file (the -D texts Soong compiles it with)."""
    problems = []
    blueprint = {split_definition(text)[0]: text for text in blueprint}
    for name, (text, where) in sorted(cmake.items()):
        if name in DEVICE_ONLY_DEFINITIONS:
            problems.append(f"module {module!r}: CMake defines {text} ({where}), which only the device build may")
        elif name not in blueprint:
            problems.append(
                f"module {module!r}: CMake compiles it with -D{text} ({where}); {build_file} does not define {name}"
            )
        elif split_definition(blueprint[name]) != split_definition(text):
            problems.append(
                f"module {module!r}: {build_file} defines -D{blueprint[name]}, CMake -D{text} ({where})"
            )
    for name, text in sorted(blueprint.items()):
        if name not in cmake and name not in DEVICE_ONLY_DEFINITIONS:
            problems.append(f"module {module!r}: {build_file} defines -D{text}, which CMake does not")
    return problems


def check_modules(modules, targets, pairing):
    """Compares each module, as Soong builds it, with the CMake targets it
    stands for (pairing: what module_targets gives)."""
    for name, (path, mtype, built) in sorted(modules.items()):
        if mtype != "cc_defaults" and mtype not in CC_MODULE_TYPES:
            fail(path, f"module {name!r}: type {mtype} is not one this check knows")
    taken, left = pairing
    for name, (path, built) in sorted(compiled_modules(modules).items()):
        srcs = built["sources"]
        for dup in sorted({s for s in srcs if srcs.count(s) > 1}):
            fail(path, f"module {name!r} lists {dup} twice")
        if not taken.get(name):
            fail(path, f"module {name!r} compiles none of the sources of a shipped CMake target")
            continue
        expected = set()
        cmake_includes = set()
        for target_name in taken[name]:
            target = targets[target_name]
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
        cmake_names = "/".join(taken[name])
        for extra in sorted(set(srcs) - expected):
            fail(path, f"module {name!r} compiles {extra}, which CMake's {cmake_names} does not")
        for missing in sorted(expected - set(srcs)):
            fail(path, f"module {name!r} lacks {missing}, which CMake's {cmake_names} compiles")
        bp_includes = set(built["include_dirs"]) | {os.path.dirname(s) or "." for s in srcs}
        for missing in sorted(cmake_includes - bp_includes):
            fail(
                path,
                f"module {name!r} does not see the include folder {missing}/ that CMake compiles it with",
            )
        for extra in sorted(bp_includes - cmake_includes):
            fail(path, f"module {name!r} sees the include folder {extra}/, which CMake does not give it")
        for problem in definition_problems(
            name, path, cmake_definitions(targets, taken[name]), built.get("defines", [])
        ):
            fail(path, problem)

    for target_name in sorted(left):
        fail(
            targets[target_name]["paths"]["source"] + "/CMakeLists.txt",
            f"target {target_name!r} ships but no Android.bp module builds it",
        )


def cmake_facts(targets, taken):
    """What the device build must keep of the CMake build: the flags every
    compile carries, the C++ standard and each module's version script
    (taken: the CMake targets of each module)."""
    flags = {}
    standards = set()
    scripts = {}
    for name, target_names in sorted(taken.items()):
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

#!/usr/bin/env python3
"""Plants one fault at a time in a copy of the tree and runs
tools/device/device-build on it: each must fail, naming the file the fault is
in. The unchanged copy must pass. A case names the builds it needs (most
faults do not depend on the machine and run on x86-64 alone; fused
multiply-add shows only in ARMv7 objects); what does not depend on the case
is done once: the unchanged tree is built first and every object it compiled
is reused where a case leaves its sources and headers as they were.

Usage: tools/device/tests/device_build_test.py [WORK_DIR [OBJECT_CACHE]]
       (default build/device-test and its object-cache; tools/run-tests gives
       the cache of its own device build, so the unchanged tree compiles
       nothing)
Environment: JOBS (cases at once; default every core this process may use).
"""

import os
import shutil
import subprocess
import sys

TOP = os.path.dirname(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))))
sys.dont_write_bytecode = True  # the checkout stays as it is
sys.path.insert(0, os.path.join(TOP, "tools"))
from platform_files.planted_cases import run_planted_cases  # noqa: E402
from platform_files.platform_folder import find_platform  # noqa: E402

# The builds a case runs: device-build's machines, and "cmake" for the ARMv7
# CMake build alone.
X86 = ("x86-64",)
ARM = ("armv7",)
CMAKE = ("cmake",)

# (case, file, text to replace, replacement, what the failure says[, builds[,
# the compiler's own words, which must be in the output too]]); a case that
# changes several places gives lists of texts and replacements; builds
# default to X86.
CASES = [
    ("unchanged tree", None, None, None, None, X86 + ARM),
    ("unchanged tree, ARMv7 CMake build", None, None, None, None, CMAKE),
    (
        "transaction code taken from the namespace, as the stand-in once declared it",
        "service/service.cpp",
        "binder->transact(IBinder::INTERFACE_TRANSACTION,",
        "binder->transact(android::INTERFACE_TRANSACTION,",
        "FAIL service/service.cpp: does not compile for x86-64",
    ),
    (
        "hint compared in the enum's own type",
        "power/boost_pulse.cpp",
        "code != kPowerHintBoost",
        "hint != kPowerHintBoost",
        "FAIL power/boost_pulse.cpp: does not compile for x86-64",
    ),
    (
        "stand-in field of the wrong size",
        "platform/hardware/hardware_module.h",
        "    uint32_t tag;",
        "    uint16_t tag;",
        "FAIL platform/hardware/hardware_module.h: the stand-in differs from the platform's headers"
        " on x86-64:\n    hw_module_t.tag: platform offset 0, size 4; stand-in offset 0, size 2",
    ),
    (
        "stand-in enumerator the platform lacks",
        "platform/hardware/hardware_module.h",
        "    POWER_HINT_DISABLE_TOUCH = 9,\n",
        "    POWER_HINT_DISABLE_TOUCH = 9,\n    POWER_HINT_RANGE_END_ = 0x7fffffff,\n",
        "FAIL platform/hardware/hardware_module.h: declares names the platform's headers do not:"
        " POWER_HINT_RANGE_END_",
    ),
    (
        "stand-in constant of another value",
        "platform/binder/binder.h",
        "INTERFACE_TRANSACTION = 0x5F4E5446,",
        "INTERFACE_TRANSACTION = 0x5F4E5447,",
        "FAIL platform/binder/binder.h: the stand-in differs",
    ),
    (
        "power module calling what no library provides",
        "power/sysfs_io.cpp",
        "void sysfs_write(const char *path, const char *value) {\n",
        'extern "C" void kestrel_nowhere(void);\n'
        "void sysfs_write(const char *path, const char *value) {\n    kestrel_nowhere();\n",
        "FAIL power/Android.bp: module power.kestrel: power/sysfs_io.cpp (in sysfs_write(char const*,"
        " char const*)) uses kestrel_nowhere, which no source of power.kestrel or of the libraries it"
        " links defines",
    ),
    (
        "power module exporting more than HMI",
        "power/Android.bp",
        ['    cflags: ["-fvisibility=hidden"],\n', '    version_script: "exports.map",\n'],
        ["", ""],
        "FAIL power/Android.bp: power.kestrel for x86-64 exports",
    ),
    (
        "service tool leaving a symbol other than libbinder's unresolved",
        "service/main.cpp",
        "int main(int argc, char **argv) {\n",
        'extern "C" int kestrel_nowhere(void);\n'
        "int main(int argc, char **argv) {\n    kestrel_nowhere();\n",
        "FAIL service/Android.bp: module kestrel_service: service/main.cpp (in main) uses"
        " kestrel_nowhere, which no source of kestrel_service or of the libraries it links defines",
    ),
    (
        "daemon without the log library its core calls",
        "daemon/Android.bp",
        '    shared_libs: ["liblog"],\n    init_rc: ["fusiond.rc"],\n',
        '    init_rc: ["fusiond.rc"],\n',
        "FAIL daemon/Android.bp: module fusiond: daemon/",
    ),
    (
        "program without its main",
        "daemon/Android.bp",
        '    srcs: ["main.cpp"],\n',
        "    srcs: [],\n",
        "FAIL daemon/Android.bp: module fusiond: no source of fusiond defines main",
    ),
    (
        "source left out of the library whose file calls it (a source CMake alone compiles)",
        "daemon/Android.bp",
        '        "cycle_compute.cpp",\n',
        "",
        "FAIL daemon/Android.bp: module libkestrel_fusiond_core: daemon/main_loop.cpp",
    ),
    (
        "renameat2, which bionic lacks",
        "daemon/data_files.cpp",
        "rename(temp_path, path) == 0",
        "renameat2(AT_FDCWD, temp_path, AT_FDCWD, path, 0) == 0",
        "FAIL daemon/data_files.cpp: does not compile for x86-64 against the platform's C and C++"
        " libraries at API 29:\n",
        X86,
        "use of undeclared identifier 'renameat2'",
    ),
    (
        "renameat2 declared by hand: the link names the object and the symbol",
        "daemon/data_files.cpp",
        ["namespace {\n", "rename(temp_path, path) == 0"],
        ['extern "C" int renameat2(int, const char *, int, const char *, unsigned);\nnamespace {\n',
         "renameat2(AT_FDCWD, temp_path, AT_FDCWD, path, 0) == 0"],
        "FAIL daemon/data_files.cpp: daemon/data_files.cpp (in (anonymous namespace)::replace_file(char"
        " const*, char const*, void const*, unsigned long)) calls renameat2, which glibc has and bionic"
        " does not at API 29 on x86-64 (absent from bionic's libc, libm and libdl maps)",
    ),
    (
        "a call bionic keeps for the platform itself, declared by hand",
        "field_tools/sensor_files.cpp",
        "int main(int argc, char **argv) {\n",
        'extern "C" int __system_property_add(const char *, unsigned, const char *, unsigned);\n'
        'int main(int argc, char **argv) {\n    __system_property_add("a", 1, "b", 1);\n',
        "FAIL field_tools/sensor_files.cpp: field_tools/sensor_files.cpp (in main) calls __system_property_add,"
        " which the device lacks at API 29 on x86-64 (libc: in LIBC_PLATFORM, kept for the platform"
        " itself)",
    ),
    (
        "memfd_create, which arrives at API 30",
        "field_tools/sensor_files.cpp",
        "#include <string.h>\n",
        "#include <string.h>\n#include <sys/mman.h>\n"
        'int kestrel_scratch() { return memfd_create("scratch", 0); }\n',
        "FAIL field_tools/sensor_files.cpp: does not compile for x86-64 against the platform's C and C++"
        " libraries at API 29:\n",
        X86,
        "use of undeclared identifier 'memfd_create'",
    ),
    (
        "qsort_r, which bionic lacks",
        "field_tools/sensor_files.cpp",
        "#include <string.h>\n",
        "#include <string.h>\n#include <stdlib.h>\n"
        "int kestrel_order(const void *, const void *, void *) { return 0; }\n"
        "void kestrel_sort(int *v) { qsort_r(v, 2, sizeof *v, kestrel_order, nullptr); }\n",
        "FAIL field_tools/sensor_files.cpp: does not compile for x86-64 against the platform's C and C++"
        " libraries at API 29:\n",
        X86,
        "use of undeclared identifier 'qsort_r'",
    ),
    (
        "<execinfo.h>, glibc's",
        "field_tools/sensor_files.cpp",
        "#include <string.h>\n",
        "#include <string.h>\n#include <execinfo.h>\n",
        "FAIL field_tools/sensor_files.cpp: does not compile for x86-64 against the platform's C and C++"
        " libraries at API 29:\n",
        X86,
        "'execinfo.h' file not found",
    ),
    (
        "glibc's headers made reachable by a module's flags",
        "field_tools/Android.bp",
        'srcs: ["sensor_files.cpp"],\n',
        'srcs: ["sensor_files.cpp"],\n    cflags: ["-idirafter", "/usr/include", "-include", "gnu-versions.h"],\n',
        "FAIL field_tools/sensor_files.cpp: does not compile for x86-64 against the platform's C and C++"
        " libraries at API 29:\nreads headers that are not the platform's (host C or C++ library?):\n"
        "    /usr/include/gnu-versions.h",
    ),
    (
        "a warning that is an error switched off",
        "power/Android.bp",
        'cflags: ["-fvisibility=hidden"],',
        'cflags: ["-fvisibility=hidden", "-Wno-unused-parameter"],',
        "FAIL power/Android.bp: module power.kestrel: -Wno-unused-parameter switches off warnings, which"
        " -Werror makes errors",
    ),
    (
        "std::filesystem, which the platform's libc++.so lacks",
        "field_tools/sensor_files.cpp",
        "#include <string.h>\n",
        "#include <string.h>\n#include <filesystem>\n"
        "bool kestrel_present(const char *p) { return std::filesystem::exists(p); }\n",
        "FAIL field_tools/sensor_files.cpp: needs std::filesystem (std::__1::__fs::filesystem::",
    ),
    (
        "code for the device alone that does not compile",
        "daemon/data_files.cpp",
        "namespace {\n",
        "#ifdef __ANDROID__\nstatic_assert(false, \"device only\");\n#endif\nnamespace {\n",
        "FAIL daemon/data_files.cpp: does not compile for x86-64 against the platform's C and C++"
        " libraries at API 29:\n",
        X86,
        "static_assert failed",
    ),
    (
        "a floating-point model that contracts (clang 14: -ffp-model=precise is -ffp-contract=on)",
        "compass/Android.bp",
        '    header_libs: ["libkestrel_float_to_int32_headers"],\n',
        '    header_libs: ["libkestrel_float_to_int32_headers"],\n    cflags: ["-ffp-model=precise"],\n',
        "FAIL compass/sphere_fit.cpp: armv7 device build object armv7/obj/libkestrel_compass/compass/"
        "sphere_fit.cpp.o fuses multiply and add",
        ARM,
    ),
    (
        "contraction allowed by a pragma in one file",
        "fusion/quat.cpp",
        "#include <math.h>\n",
        "#include <math.h>\n#ifdef __clang__\n#pragma clang fp contract(fast)\n#endif\n",
        "FAIL fusion/quat.cpp: armv7 device build object armv7/obj/libkestrel_fusion/fusion/quat.cpp.o"
        " fuses multiply and add, which rounds once where the source rounds twice:\n    in quat_",
        ARM,
    ),
    (
        "fused multiply-add asked for in one function on x86-64",
        "fusion/quat.cpp",
        "float quat_angle_between(Quat a, Quat b) {\n",
        "__attribute__((target(\"fma\"))) float kestrel_fused(float a, float b, float c) {\n"
        "    return __builtin_fmaf(a, b, c);\n}\n"
        "float quat_angle_between(Quat a, Quat b) {\n",
        "FAIL fusion/quat.cpp: x86-64 device build object x86-64/obj/libkestrel_fusion/fusion/quat.cpp.o"
        " fuses multiply and add, which rounds once where the source rounds twice:\n"
        "    in kestrel_fused(float, float, float): vfmadd",
    ),
    (
        "-ffp-contract=fast on one file of the CMake build",
        "fusion/CMakeLists.txt",
        "add_library(fusion STATIC ${FUSION_SOURCES})\n",
        "add_library(fusion STATIC ${FUSION_SOURCES})\n"
        "set_source_files_properties(quat.cpp PROPERTIES COMPILE_OPTIONS -ffp-contract=fast)\n",
        "FAIL fusion/quat.cpp: ARMv7 CMake build object cmake-armv7/fusion/CMakeFiles/fusion.dir/quat.cpp.o"
        " fuses multiply and add, which rounds once where the source rounds twice:\n    in quat_",
        CMAKE,
    ),
]


def ignore_build_trees(directory, names):
    if os.path.abspath(directory) == TOP:
        return [n for n in names if n == ".git" or n == "build" or n.startswith("build-")]
    return []


def run_case(work, platform, cache, jobs, index, case):
    name, path, old, new, expected = case[:5]
    builds = case[5] if len(case) > 5 else X86
    also = case[6] if len(case) > 6 else ""
    tree = os.path.join(work, f"case{index}")
    shutil.rmtree(tree, ignore_errors=True)
    shutil.copytree(TOP, tree, ignore=ignore_build_trees, symlinks=True)
    if path is not None:
        full = os.path.join(tree, path)
        with open(full) as f:
            text = f.read()
        for old_text, new_text in zip(*((old, new) if isinstance(old, list) else ([old], [new]))):
            if old_text not in text:
                return f"{name}: {path} no longer holds the text the case replaces"
            text = text.replace(old_text, new_text, 1)
        with open(full, "w") as f:
            f.write(text)
    machines = [b for b in builds if b != "cmake"]
    command = [os.path.join(tree, "tools", "device", "device-build"), "--top", tree, "--object-cache", cache]
    command += [a for m in machines for a in ("--arch", m)] or ["--cmake-only"]
    if "cmake" not in builds:
        command.append("--no-cmake")
    result = subprocess.run(
        command + [os.path.join(tree, "build", "device")],
        capture_output=True,
        text=True,
        env=dict(os.environ, KESTREL_PLATFORM=platform, JOBS=str(jobs)),
    )
    output = result.stdout + result.stderr
    if expected is None:
        if result.returncode != 0:
            return f"{name}: the device build failed on the unchanged tree:\n{output}"
    elif result.returncode != 1 or expected not in output or also not in output:
        if also not in output:
            expected += f" and {also!r}"
        return f"{name}: wanted a failure with {expected!r}, got status {result.returncode}:\n{output}"
    shutil.rmtree(tree)
    return None


def main():
    work = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(TOP, "build", "device-test"))
    os.makedirs(work, exist_ok=True)
    platform = find_platform(TOP)
    if platform is None:
        print("FAIL tools/device/tests/device_build_test.py: the platform's version-10 files are missing")
        return 1
    cores = int(os.environ.get("JOBS") or len(os.sched_getaffinity(0)))
    cache = os.path.abspath(sys.argv[2]) if len(sys.argv) > 2 else os.path.join(work, "object-cache")
    # The unchanged tree's device build first, on every core: it fills the
    # cache (and fetches the armhf libraries) that the cases then share, one
    # core each.
    first = run_planted_cases(CASES[:1], lambda i, case: run_case(work, platform, cache, cores, i, case), 1)
    rest = run_planted_cases(
        CASES[1:], lambda i, case: run_case(work, platform, cache, 1, i + 1, case), cores
    )
    return first or rest


if __name__ == "__main__":
    sys.exit(main())

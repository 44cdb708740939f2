#!/usr/bin/env python3
"""Plants one fault at a time in a copy of the tree and runs
tools/check-platform-files on it: each must fail, naming the file the fault
is in. The unchanged copy must pass.

Usage: tools/tests/check_platform_files_test.py [WORK_DIR]   (default build/platform-test)
"""

import concurrent.futures
import os
import shutil
import subprocess
import sys

TOP = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
JOBS = 4

# (case, file, text to replace (None: append), replacement, what the failure
# says: one text, or several that must all appear); a source file the CMake-only case adds is created empty.
NEW_SOURCE = "compass/extra.cpp"
CASES = [
    ("unchanged tree", None, None, None, None),
    (
        "source added to CMake only",
        "compass/CMakeLists.txt",
        "  update.cpp\n",
        "  update.cpp\n  extra.cpp\n",
        "FAIL compass/Android.bp: module 'libkestrel_compass' lacks compass/extra.cpp",
    ),
    (
        "source added to Android.bp only",
        "compass/Android.bp",
        '        "update.cpp",\n',
        '        "update.cpp",\n        "extra.cpp",\n',
        "FAIL compass/Android.bp: module 'libkestrel_compass' compiles compass/extra.cpp",
    ),
    (
        "build file formatted by hand",
        "daemon/Android.bp",
        '    vendor: true,\n    srcs: ["main.cpp"],',
        '  vendor: true,\n    srcs: ["main.cpp"],',
        "FAIL daemon/Android.bp: not formatted as bpfmt writes it",
    ),
    (
        "build file that does not parse",
        "service/Android.bp",
        '    name: "kestrel_service",\n',
        '    name: "kestrel_service"\n',
        "FAIL service/Android.bp: does not parse",
    ),
    (
        "program shipped without a module",
        "daemon/CMakeLists.txt",
        None,
        "add_executable(sensor_tool main.cpp)\n",
        "FAIL daemon/CMakeLists.txt: target 'sensor_tool' ships but no Android.bp module builds it",
    ),
    (
        "module without the shared defaults",
        "power/Android.bp",
        '    defaults: ["kestrel_defaults"],\n',
        "",
        'FAIL power/Android.bp:3: module "power.kestrel": lacks -ffp-contract=off, which the CMake build compiles with',
    ),
    (
        "arithmetic flag missing from the defaults",
        "Android.bp",
        '        "-fno-fast-math",\n',
        "",
        ["FAIL compass/Android.bp:3: module \"libkestrel_compass\": lacks -fno-fast-math, which the CMake build",
         'FAIL service/Android.bp:5: module "kestrel_service": lacks -fno-fast-math'],
    ),
    (
        "include folder the device build lacks",
        "service/Android.bp",
        '    header_libs: ["kestrel_platform_api_headers"],\n',
        "",
        "FAIL service/Android.bp: module 'kestrel_service' does not see the include folder platform_api/",
    ),
    (
        "platform header included past the seam",
        "daemon/input_device.cpp",
        '#include "platform_log.h"',
        '#include <android/log.h>',
        ["FAIL daemon/input_device.cpp:", ": includes android/log.h; platform interfaces come through platform_api/"],
    ),
    (
        "power module outside hw/",
        "power/Android.bp",
        '    relative_install_path: "hw",\n',
        "",
        [
            'FAIL power/Android.bp:3: module "power.kestrel" installs /vendor/lib/power.kestrel.so, which the table in README.md',
            "FAIL README.md:",
            ": names /vendor/lib/hw/power.kestrel.so, which no module installs",
        ],
    ),
    (
        "policy rule naming an undeclared type",
        "daemon/sepolicy/fusiond.te",
        None,
        "allow fusiond sensor_reprot_device:chr_file r_file_perms;\n",
        "daemon/sepolicy/fusiond.te:",
    ),
    (
        "daemon writing elsewhere on /data",
        "daemon/sepolicy/fusiond.te",
        None,
        "allow fusiond system_data_file:dir rw_dir_perms;\n",
        "FAIL daemon/sepolicy/fusiond.te: fusiond may add_name remove_name write system_data_file:dir",
    ),
    (
        "daemon opening another device",
        "daemon/sepolicy/fusiond.te",
        None,
        "allow fusiond block_device:blk_file r_file_perms;\n",
        "FAIL daemon/sepolicy/fusiond.te: fusiond may open block_device:blk_file",
    ),
    (
        "report device open to any ioctl",
        "daemon/sepolicy/fusiond.te",
        "allowxperm fusiond sensor_report_device:chr_file ioctl 0x7301;\n",
        "",
        "FAIL daemon/sepolicy/fusiond.te: fusiond may send any ioctl to sensor_report_device:chr_file",
    ),
    (
        "file context naming an undeclared type",
        "daemon/sepolicy/file_contexts",
        "sensor_report_device:s0",
        "sensor_report_dev:s0",
        "FAIL daemon/sepolicy/file_contexts: invalid against the policy",
    ),
    (
        "power service writing the CPU files",
        "power/sepolicy/hal_power_default.te",
        None,
        "allow hal_power_default sysfs_devices_system_cpu:file w_file_perms;\n",
        "FAIL power/sepolicy/hal_power_default.te: hal_power_default may write sysfs_devices_system_cpu:file",
    ),
    (
        "governor folder left unlabelled",
        "power/sepolicy/genfs_contexts",
        "genfscon sysfs /devices/system/cpu/cpufreq/interactive u:object_r:sysfs_cpufreq_governor:s0\n",
        "",
        "FAIL power/sepolicy/genfs_contexts: /devices/system/cpu/cpufreq/interactive is not labelled",
    ),
    (
        "data directory open to others",
        "daemon/fusiond.rc",
        "mkdir /data/sensor 0770 compass compass",
        "mkdir /data/sensor 0775 compass compass",
        "FAIL daemon/fusiond.rc: /data/sensor mode 0775 lets other users reach",
    ),
    (
        "report device its user cannot read",
        "daemon/ueventd.fusiond.rc",
        "0440   root       compass",
        "0400   root       compass",
        "FAIL daemon/ueventd.fusiond.rc: /dev/sensor_report 0400 root compass is not readable",
    ),
]


def ignore_build_trees(directory, names):
    if os.path.abspath(directory) == TOP:
        return [n for n in names if n == ".git" or n == "build" or n.startswith("build-")]
    return []


def run_case(work, index, case):
    name, path, old, new, expected = case
    if isinstance(expected, str):
        expected = [expected]
    tree = os.path.join(work, f"case{index}")
    shutil.rmtree(tree, ignore_errors=True)
    shutil.copytree(TOP, tree, ignore=ignore_build_trees, symlinks=True)
    open(os.path.join(tree, NEW_SOURCE), "w").close()
    if path is not None:
        full = os.path.join(tree, path)
        with open(full) as f:
            text = f.read()
        if old is None:
            text += new
        elif old not in text:
            return f"{name}: {path} no longer holds the text the case replaces"
        else:
            text = text.replace(old, new, 1)
        with open(full, "w") as f:
            f.write(text)
    result = subprocess.run(
        [os.path.join(tree, "tools", "check-platform-files"), os.path.join(tree, "build", "platform")],
        capture_output=True,
        text=True,
    )
    output = result.stdout + result.stderr
    if expected is None:
        if result.returncode != 0:
            return f"{name}: the check failed on the unchanged tree:\n{output}"
    elif result.returncode != 1 or not all(part in output for part in expected):
        return f"{name}: wanted a failure with {expected!r}, got status {result.returncode}:\n{output}"
    shutil.rmtree(tree)
    return None


def main():
    work = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(TOP, "build", "platform-test"))
    os.makedirs(work, exist_ok=True)
    with concurrent.futures.ThreadPoolExecutor(JOBS) as pool:
        results = list(pool.map(lambda item: run_case(work, *item), enumerate(CASES)))
    failed = 0
    for case, problem in zip(CASES, results):
        print(f"{'FAIL' if problem else 'ok  '} {case[0]}")
        if problem:
            failed += 1
            print(problem)
    print(f"{len(CASES) - failed} passed, {failed} failed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())

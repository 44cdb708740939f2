#!/usr/bin/env python3
"""Plants one fault at a time in a copy of the tree and runs
tools/check-platform-files on it: each must fail, naming the file the fault
is in. The unchanged copy must pass.

Usage: tools/platform_files/tests/check_platform_files_test.py [WORK_DIR]   (default build/platform-test)
"""

import os
import shutil
import subprocess
import sys

TOP = os.path.dirname(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))))
sys.dont_write_bytecode = True  # the checkout stays as it is
sys.path.insert(0, os.path.join(TOP, "tools"))
from platform_files.planted_cases import run_planted_cases  # noqa: E402
from platform_files.split_policy import CACHE_ENV, platform_pieces  # noqa: E402
from platform_files.report import failures  # noqa: E402

# One case per core this run may use.
JOBS = len(os.sched_getaffinity(0))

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
        "FAIL service/Android.bp: module 'kestrel_service' does not see the include folder platform_seams/",
    ),
    (
        "definition added to CMake only",
        "daemon/CMakeLists.txt",
        None,
        "target_compile_definitions(fusiond_core PRIVATE KESTREL_STATE_SAVE_PERIOD=20002)\n",
        [
            "FAIL daemon/Android.bp: module 'libkestrel_fusiond_core': CMake compiles it with "
            "-DKESTREL_STATE_SAVE_PERIOD=20002 (daemon/CMakeLists.txt:",
            "daemon/Android.bp does not define KESTREL_STATE_SAVE_PERIOD",
        ],
    ),
    (
        "definition added to Android.bp only",
        "daemon/Android.bp",
        '    vendor: true,\n    srcs: [\n        "cycle_compute.cpp",\n',
        '    vendor: true,\n    cflags: ["-DKESTREL_STATE_SAVE_PERIOD=6000"],\n    srcs: [\n        "cycle_compute.cpp",\n',
        "FAIL daemon/Android.bp: module 'libkestrel_fusiond_core': daemon/Android.bp defines "
        "-DKESTREL_STATE_SAVE_PERIOD=6000, which CMake does not",
    ),
    (
        "platform header included past the seam",
        "daemon/input_device.cpp",
        '#include "platform_log.h"',
        '#include <android/log.h>',
        ["FAIL daemon/input_device.cpp:", ": includes android/log.h; platform interfaces come through platform_seams/"],
    ),
    (
        "power module outside hw/",
        "power/Android.bp",
        '    relative_install_path: "hw",\n',
        "",
        [
            'FAIL power/Android.bp:3: module "power.kestrel" installs /vendor/lib/power.kestrel.so, which the table in tools/platform_files/README.md',
            "FAIL tools/platform_files/README.md:",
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
        "allow fusiond vendor_data_file:dir rw_dir_perms;\n",
        "FAIL daemon/sepolicy/fusiond.te:27: fusiond may add_name remove_name write vendor_data_file:dir",
    ),
    (
        "daemon writing the platform's data",
        "daemon/sepolicy/fusiond.te",
        None,
        "allow fusiond system_data_file:dir rw_dir_perms;\n",
        "FAIL daemon/sepolicy/fusiond.te:27: the platform forbids allow fusiond system_data_file:dir",
    ),
    (
        "vendor_init given the platform's data",
        "daemon/sepolicy/fusiond.te",
        None,
        "allow vendor_init system_data_file:dir { add_name write };\n",
        "FAIL daemon/sepolicy/fusiond.te:27: the platform forbids allow vendor_init system_data_file:dir",
    ),
    (
        "data directory labelled outside /data/vendor",
        "daemon/sepolicy/file_contexts",
        "/data/vendor/sensor(/.*)?       ",
        "/data/sensor(/.*)?              ",
        'FAIL daemon/sepolicy/file_contexts: sepolicy_tests.py: The following types on /data/ must be associated with the "core_data_file_type" attribute: fusiond_data_file',
    ),
    (
        "data directory made where vendor_init may not",
        "daemon/fusiond.rc",
        "mkdir /data/vendor/sensor 0770",
        "mkdir /data/sensor 0770",
        [
            "FAIL daemon/fusiond.rc: 'mkdir /data/sensor 0770 compass compass': vendor_init may not add_name system_data_file:dir (/data)",
            "FAIL daemon/fusiond.rc: 'mkdir /data/sensor 0770 compass compass': vendor_init may not create system_data_file:dir (/data/sensor)",
        ],
    ),
    (
        "device build's data directory moved, start-up files not",
        "daemon/data_paths.h",
        '#define KESTREL_DATA_PARENT "/data/vendor"',
        '#define KESTREL_DATA_PARENT "/data/vendor/kestrel"',
        "FAIL daemon/fusiond.rc: nothing creates /data/vendor/kestrel/sensor before the daemon starts",
    ),
    (
        "init command the check cannot judge",
        "daemon/fusiond.rc",
        "    mkdir /data/vendor/sensor 0770 compass compass\n",
        "    mkdir /data/vendor/sensor 0770 compass compass\n    restorecon_recursive /data/vendor/sensor\n",
        "FAIL daemon/fusiond.rc: 'restorecon_recursive /data/vendor/sensor': this check does not know what restorecon_recursive asks",
    ),
    (
        "daemon without the input group",
        "daemon/fusiond.rc",
        "    group compass input\n",
        "    group compass\n",
        "FAIL daemon/fusiond.rc: fusiond (user compass, groups compass) cannot read /dev/input/event* (0660 root input)",
    ),
    (
        "daemon opening another device",
        "daemon/sepolicy/fusiond.te",
        None,
        "allow fusiond video_device:chr_file r_file_perms;\n",
        "FAIL daemon/sepolicy/fusiond.te:27: fusiond may open video_device:chr_file",
    ),
    (
        "report device open to any ioctl",
        "daemon/sepolicy/fusiond.te",
        "allowxperm fusiond sensor_report_device:chr_file ioctl 0x7301;\n",
        "",
        "FAIL daemon/sepolicy/fusiond.te:18: fusiond may send any ioctl to sensor_report_device:chr_file",
    ),
    (
        "file context naming an undeclared type",
        "daemon/sepolicy/file_contexts",
        "sensor_report_device:s0",
        "sensor_report_dev:s0",
        "FAIL daemon/sepolicy/file_contexts: checkfc refuses it against the device's policy",
    ),
    (
        "power service writing the CPU files",
        "power/sepolicy/hal_power_default.te",
        None,
        "allow hal_power_default sysfs_devices_system_cpu:file w_file_perms;\n",
        "FAIL power/sepolicy/hal_power_default.te:14: hal_power_default may write sysfs_devices_system_cpu:file",
    ),
    (
        "governor folder left unlabelled",
        "power/sepolicy/genfs_contexts",
        "genfscon sysfs /devices/system/cpu/cpufreq/interactive u:object_r:sysfs_cpufreq_governor:s0\n",
        "",
        "FAIL power/sepolicy/genfs_contexts: /devices/system/cpu/cpufreq/interactive is not labelled",
    ),
    (
        "power property selecting another module",
        "power/device_tree/power.mk",
        "ro.hardware.power=kestrel",
        "ro.hardware.power=tessel",
        "FAIL power/device_tree/power.mk: ro.hardware.power=tessel makes the loader open power.tessel.so, but the module is power.kestrel",
    ),
    (
        "power service without the implementation it loads",
        "power/device_tree/power.mk",
        "    android.hardware.power@1.0-impl \\\n",
        "",
        "FAIL power/device_tree/power.mk: PRODUCT_PACKAGES wants the power HAL's -service and -impl of one version",
    ),
    (
        "power service of a version the platform's policy does not label",
        "power/device_tree/power.mk",
        "@1.0-impl \\\n    android.hardware.power@1.0-service",
        "@1.1-impl \\\n    android.hardware.power@1.1-service",
        [
            "FAIL power/device_tree/power.mk: /vendor/bin/hw/android.hardware.power@1.1-service is not labelled hal_power_default_exec",
            "FAIL power/device_tree/manifest.xml: android.hardware.power: version 1.0, but android.hardware.power@1.1-service serves 1.1",
        ],
    ),
    (
        "power manifest entry served in-process",
        "power/device_tree/manifest.xml",
        "<transport>hwbinder</transport>",
        "<transport>passthrough</transport>",
        "FAIL power/device_tree/manifest.xml: android.hardware.power: transport passthrough, but android.hardware.power@1.0-service serves hwbinder",
    ),
    (
        "power manifest that is not XML",
        "power/device_tree/manifest.xml",
        "</manifest>",
        "</manfest>",
        "FAIL power/device_tree/manifest.xml: not well-formed XML",
    ),
    (
        "data directory open to others",
        "daemon/fusiond.rc",
        "mkdir /data/vendor/sensor 0770 compass compass",
        "mkdir /data/vendor/sensor 0775 compass compass",
        "FAIL daemon/fusiond.rc: /data/vendor/sensor mode 0775 lets other users reach",
    ),
    (
        "report device its user cannot read",
        "daemon/ueventd.fusiond.rc",
        "0440   root       compass",
        "0400   root       compass",
        "FAIL daemon/ueventd.fusiond.rc: fusiond (user compass, groups compass input) cannot read /dev/sensor_report (0400 root compass)",
    ),
    # What only the split policy a device builds shows: the vendor side sees
    # the public policy alone, and the treble tests look under /data/vendor.
    (
        "rule naming a private platform type",
        "daemon/sepolicy/fusiond.te",
        None,
        "dontaudit fusiond config_gz:file { open read };\n",
        "FAIL daemon/sepolicy/fusiond.te:27: the vendor policy does not compile against the public one: 'unknown type config_gz'",
    ),
    (
        "rule naming a type the mapping does not expose",
        "daemon/sepolicy/fusiond.te",
        None,
        "allow fusiond gsid:fd use;\n",
        "FAIL daemon/sepolicy/fusiond.te:27: the vendor policy does not compile against the public one: 'unknown type gsid'",
    ),
    (
        "core data type under /data/vendor",
        "daemon/sepolicy/file_contexts",
        None,
        "/data/vendor/sensor_log(/.*)?  u:object_r:system_data_file:s0\n",
        ["FAIL daemon/sepolicy/file_contexts: treble_sepolicy_tests.py: The following types on /data/vendor/",
         "system_data_file"],
    ),
    # Contexts as the device looks them up: with the file's own type.
    (
        "data directory labelled for regular files only",
        "daemon/sepolicy/file_contexts",
        "/data/vendor/sensor(/.*)?              u:object_r",
        "/data/vendor/sensor(/.*)?  --  u:object_r",
        "FAIL daemon/sepolicy/file_contexts: /data/vendor/sensor (directory) is labelled vendor_data_file, not fusiond_data_file",
    ),
    (
        "data files labelled for directories only",
        "daemon/sepolicy/file_contexts",
        "/data/vendor/sensor(/.*)?              u:object_r",
        "/data/vendor/sensor(/.*)?  -d  u:object_r",
        "FAIL daemon/sepolicy/file_contexts: /data/vendor/sensor/sensors.dat (regular file) is labelled vendor_data_file, not fusiond_data_file",
    ),
    # What a user build of a vendor daemon may not have.
    (
        "daemon permissive",
        "daemon/sepolicy/fusiond.te",
        None,
        "permissive fusiond;\n",
        "FAIL daemon/sepolicy/fusiond.te:27: 'permissive fusiond': a user build refuses a permissive domain",
    ),
    (
        "daemon with a capability",
        "daemon/sepolicy/fusiond.te",
        None,
        "allow fusiond self:capability sys_admin;\n",
        "FAIL daemon/sepolicy/fusiond.te:27: 'allow fusiond self:capability sys_admin': a vendor daemon of ours holds no capability",
    ),
    (
        "daemon trusted past MLS",
        "daemon/sepolicy/fusiond.te",
        None,
        "typeattribute fusiond mlstrustedsubject;\n",
        "FAIL daemon/sepolicy/fusiond.te:27: 'typeattribute fusiond mlstrustedsubject': fusiond may not carry the attribute mlstrustedsubject",
    ),
    (
        "sysfs label wider than the governors",
        "power/sepolicy/genfs_contexts",
        None,
        "genfscon sysfs /devices/system/cpu/cpu0 u:object_r:sysfs_cpufreq_governor:s0\n",
        "FAIL power/sepolicy/genfs_contexts:3: 'genfscon sysfs /devices/system/cpu/cpu0 u:object_r:sysfs_cpufreq_governor:s0' labels files the power module does not write",
    ),
    (
        "property contexts naming an undeclared type",
        "daemon/sepolicy/property_contexts",
        None,
        "vendor.sensor.  u:object_r:sensor_prop:s0\n",
        "FAIL daemon/sepolicy/property_contexts: checkfc refuses it against the device's policy",
    ),
    (
        "policy file the build does not read",
        "daemon/sepolicy/file_context",
        None,
        "/vendor/bin/sensor_tool  u:object_r:fusiond_exec:s0\n",
        "FAIL daemon/sepolicy/file_context: the device build reads no such file from a vendor policy folder",
    ),
    (
        "rule made by a macro",
        "daemon/sepolicy/fusiond.te",
        None,
        "set_prop(fusiond, system_prop)\n",
        "FAIL daemon/sepolicy/fusiond.te:27: the platform forbids allow fusiond system_prop:property_service { set }",
    ),
    # Services as init reads them, nodes as ueventd leaves them.
    (
        "service without a class",
        "daemon/fusiond.rc",
        "    class main\n",
        "",
        "FAIL daemon/fusiond.rc:17: service fusiond has no class, so no class_start ever starts it",
    ),
    (
        "service of a misspelt class",
        "daemon/fusiond.rc",
        "    class main\n",
        "    class mian\n",
        "FAIL daemon/fusiond.rc:18: service fusiond: class mian, not main",
    ),
    (
        "second service running as root",
        "daemon/fusiond.rc",
        "service fusiond /vendor/bin/fusiond\n",
        "service fusiond_setup /vendor/bin/fusiond\n    class main\n    user root\n\nservice fusiond /vendor/bin/fusiond\n",
        ["FAIL daemon/fusiond.rc:17: service fusiond_setup: a second service definition",
         "FAIL daemon/fusiond.rc:19: service fusiond_setup runs as user root, not compass"],
    ),
    (
        "daemon in groups it has no use for",
        "daemon/fusiond.rc",
        "    group compass input\n",
        "    group compass input root system\n",
        "FAIL daemon/fusiond.rc:20: service fusiond: groups compass input root system, not compass input",
    ),
    (
        "input nodes made world-writable after the platform's rule",
        "daemon/ueventd.fusiond.rc",
        None,
        "/dev/input/event*  0666 root input\n",
        "FAIL daemon/ueventd.fusiond.rc:4: /dev/input/event0 ends 0666 root input (the last rule matching it wins), not 0660 root input",
    ),
    (
        "report device made world-writable by a later pattern",
        "daemon/ueventd.fusiond.rc",
        None,
        "/dev/sensor_report* 0666 root root\n",
        "FAIL daemon/ueventd.fusiond.rc:4: /dev/sensor_report ends 0666 root root (the last rule matching it wins), not 0440 root compass",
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
        text = ""
        if old is not None or os.path.exists(full):  # appending to a new file creates it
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
    # The copies read the platform's folder the check finds from this tree.
    found = subprocess.run(
        [os.path.join(TOP, "tools", "check-platform-files"), "--platform-dir"], capture_output=True, text=True
    )
    if found.returncode == 0:
        os.environ.setdefault("KESTREL_PLATFORM", found.stdout.strip())
    else:
        # Most planted faults are the platform's policy to catch.
        print(f"check_platform_files_test: {found.stdout.strip()}: the planted faults are not tried")
        return 1 if os.environ.get("CI") else 0
    work = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(TOP, "build", "platform-test"))
    os.makedirs(work, exist_ok=True)
    # The platform's policy tools and pieces depend on no case: built once,
    # every case's check reuses them.
    cache = os.environ.setdefault(CACHE_ENV, os.path.join(work, "policy-cache"))
    if platform_pieces(os.environ["KESTREL_PLATFORM"], cache) is None:
        print("check_platform_files_test: " + "; ".join(failures))
        return 1
    return run_planted_cases(CASES, lambda i, case: run_case(work, i, case), JOBS)


if __name__ == "__main__":
    sys.exit(main())

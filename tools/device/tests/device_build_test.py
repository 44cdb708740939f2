#!/usr/bin/env python3
"""Plants one fault at a time in a copy of the tree and runs
tools/device/device-build on it (x86-64 only: the faults do not depend on the
machine): each must fail, naming the file the fault is in. The unchanged copy
must pass.

Usage: tools/device/tests/device_build_test.py [WORK_DIR]   (default build/device-test)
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
JOBS = 2

# (case, file, text to replace, replacement, what the failure says); a case
# that changes several places gives lists of texts and replacements.
CASES = [
    ("unchanged tree", None, None, None, None),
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
        "FAIL power/Android.bp: power.kestrel does not link for x86-64",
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
        "FAIL service/Android.bp: kestrel_service leaves symbols unresolved for x86-64 that no"
        " platform library here would provide:\n    kestrel_nowhere",
    ),
    (
        "daemon without the log library",
        "daemon/Android.bp",
        '    init_rc: ["fusiond.rc"],\n',
        '    init_rc: ["fusiond.rc"],\n    shared_libs: [],\n',
        "FAIL daemon/Android.bp",
    ),
]


def ignore_build_trees(directory, names):
    if os.path.abspath(directory) == TOP:
        return [n for n in names if n == ".git" or n == "build" or n.startswith("build-")]
    return []


def run_case(work, platform, index, case):
    name, path, old, new, expected = case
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
    result = subprocess.run(
        [os.path.join(tree, "tools", "device", "device-build"), "--arch", "x86-64", "--top", tree,
         os.path.join(tree, "build", "device")],
        capture_output=True,
        text=True,
        env=dict(os.environ, KESTREL_PLATFORM=platform, JOBS="2"),
    )
    output = result.stdout + result.stderr
    if expected is None:
        if result.returncode != 0:
            return f"{name}: the device build failed on the unchanged tree:\n{output}"
    elif result.returncode != 1 or expected not in output:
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
    return run_planted_cases(CASES, lambda i, case: run_case(work, platform, i, case), JOBS)


if __name__ == "__main__":
    sys.exit(main())

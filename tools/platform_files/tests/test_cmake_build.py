"""Pairing the device build's modules with CMake targets, and comparing their
definitions, on small made-up builds (the planted faults of
check_platform_files_test.py beside this file run the whole check on the tree)."""

import os
import sys
import unittest

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))))
from platform_files.cmake_build import definition_problems, module_targets  # noqa: E402


def target(folder, line, *sources):
    return {
        "type": "STATIC_LIBRARY",
        "paths": {"source": folder},
        "backtrace": 0,
        "backtraceGraph": {"nodes": [{"file": 0, "line": line}], "files": [folder + "/CMakeLists.txt"]},
        "sources": [{"path": s, "compileGroupIndex": 0} for s in sources],
    }


def module(*sources):
    return ("d/Android.bp", "cc_binary", {"sources": list(sources)})


class Pairing(unittest.TestCase):
    # (case, modules, targets, the targets each module stands for, targets left over)
    CASES = [
        (
            "a module of two targets",
            {"tool": module("d/main.cpp", "d/core.cpp")},
            {"tool": target("d", 1, "d/main.cpp"), "tool_core": target("d", 2, "d/core.cpp")},
            {"tool": ["tool", "tool_core"]},
            [],
        ),
        (
            "a target with a source the module lacks stays its",
            {"lib": module("d/a.cpp")},
            {"lib": target("d", 1, "d/a.cpp", "d/extra.cpp")},
            {"lib": ["lib"]},
            [],
        ),
        (
            "a later program of the same sources is left over",
            {"fusiond": module("d/main.cpp")},
            {"fusiond": target("d", 1, "d/main.cpp"), "other": target("d", 9, "d/main.cpp")},
            {"fusiond": ["fusiond"]},
            ["other"],
        ),
        (
            "a target to the module that compiles most of it",
            {"a": module("d/x.cpp"), "b": module("d/y.cpp", "d/z.cpp")},
            {"t": target("d", 1, "d/x.cpp", "d/y.cpp", "d/z.cpp")},
            {"a": [], "b": ["t"]},
            [],
        ),
        (
            "host-only and test targets are not paired",
            {"lib": module("d/a.cpp")},
            {"lib": target("d", 1, "d/a.cpp"), "rig": target("tools/rig", 1, "tools/rig/a.cpp"),
             "t": target("d/tests", 1, "d/a.cpp")},
            {"lib": ["lib"]},
            [],
        ),
    ]

    def test_cases(self):
        for case, modules, targets, taken, left in self.CASES:
            with self.subTest(case):
                self.assertEqual(module_targets(modules, targets), (taken, left))


class Definitions(unittest.TestCase):
    WHERE = "d/CMakeLists.txt:4"
    # (case, CMake's {name: text}, the build file's -D texts, what is said, or [] for nothing)
    CASES = [
        ("the same value", {"P": "P=20002"}, ["P=20002"], []),
        ("the same name without value", {"P": "P"}, ["P"], []),
        ("the device build's own switch", {}, ["KESTREL_DEVICE_BUILD"], []),
        ("values differ", {"P": "P=20002"}, ["P=6000"], ["d/Android.bp defines -DP=6000, CMake -DP=20002 (d/CMakeLists.txt:4)"]),
        ("a value against none", {"P": "P"}, ["P=1"], ["d/Android.bp defines -DP=1, CMake -DP (d/CMakeLists.txt:4)"]),
        (
            "CMake only: the header's default would hold on the device",
            {"P": "P=20002"},
            [],
            ["CMake compiles it with -DP=20002 (d/CMakeLists.txt:4); d/Android.bp does not define P"],
        ),
        ("the build file only", {}, ["P=6000"], ["d/Android.bp defines -DP=6000, which CMake does not"]),
        (
            "the device switch in CMake",
            {"KESTREL_DEVICE_BUILD": "KESTREL_DEVICE_BUILD"},
            ["KESTREL_DEVICE_BUILD"],
            ["CMake defines KESTREL_DEVICE_BUILD (d/CMakeLists.txt:4), which only the device build may"],
        ),
    ]

    def test_cases(self):
        for case, cmake, blueprint, said in self.CASES:
            with self.subTest(case):
                cmake = {name: (text, self.WHERE) for name, text in cmake.items()}
                problems = definition_problems("m", "d/Android.bp", cmake, blueprint)
                self.assertEqual(problems, ["module 'm': " + text for text in said])


if __name__ == "__main__":
    unittest.main()

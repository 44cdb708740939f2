#!/usr/bin/env python3
"""The test command tools/run-tests itself: the stage names it accepts, and its
format stage in a small checkout of its own (a file git would add is checked
before it is added; the README's table of stages must be the stage list)."""

import fcntl
import os
import shutil
import subprocess
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
TOP = os.path.dirname(os.path.dirname(HERE))
RUN_TESTS = os.path.join(TOP, "tools", "run-tests")
TIMEOUT_S = 120
FORMATTED = "int main() {\n    return 0;\n}\n"
UNFORMATTED = "int main(){return 0;}\n"


def run(args, cwd=TOP, **env):
    return subprocess.run([RUN_TESTS if cwd == TOP else os.path.join(cwd, "tools", "run-tests")] +
                          args, cwd=cwd, capture_output=True, text=True, timeout=TIMEOUT_S,
                          env=dict(os.environ, **env))


def stage_list():
    """all_stages as the script holds it."""
    with open(RUN_TESTS) as f:
        line = next(l for l in f if l.startswith("all_stages=("))
    return line.split("(", 1)[1].split(")", 1)[0].split()


class StageNames(unittest.TestCase):
    def test_only_whole_stage_names_run(self):
        stages = " ".join(stage_list())
        for arg in ["host eval", "format platform device", "hots", "", "format "]:
            with self.subTest(arg=arg):
                with tempfile.TemporaryDirectory() as build:
                    r = run([arg], BUILD_ROOT=build)
                self.assertEqual(r.returncode, 2, r.stdout + r.stderr)
                self.assertIn("unknown stage '%s' (stages: %s)" % (arg, stages), r.stderr)
                self.assertNotIn("passed", r.stdout + r.stderr)


class BuildRoots(unittest.TestCase):
    def test_a_build_root_the_loader_would_split(self):
        for name in ["with space", "with:colon"]:
            with self.subTest(name=name):
                with tempfile.TemporaryDirectory() as parent:
                    build = os.path.join(parent, name)
                    r = run(["host"], BUILD_ROOT=build)
                    self.assertEqual(r.returncode, 2, r.stdout + r.stderr)
                    self.assertIn("'%s' holds a space or a colon" % build, r.stderr)
                    self.assertFalse(os.path.exists(build))


class StageLocks(unittest.TestCase):
    def test_a_second_run_of_a_stage_is_refused(self):
        with tempfile.TemporaryDirectory() as build:
            with open(os.path.join(build, ".lock-format"), "w") as held:
                fcntl.flock(held, fcntl.LOCK_EX | fcntl.LOCK_NB)
                held.write("pid 12345 (the first run)\n")
                held.flush()
                r = run(["format"], BUILD_ROOT=build)
            self.assertEqual(r.returncode, 1, r.stdout + r.stderr)
            self.assertIn("run-tests: stage format: %s is in use by pid 12345 (the first run);"
                          " wait for it to end or use another BUILD_ROOT" % build, r.stderr)
            self.assertEqual(sorted(os.listdir(build)), [".lock-format"])


class FormatStage(unittest.TestCase):
    """A checkout holding the script, the README, .clang-format and one
    formatted source, committed."""

    def setUp(self):
        self.dir = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, self.dir)
        os.makedirs(os.path.join(self.dir, "tools"))
        shutil.copy(RUN_TESTS, os.path.join(self.dir, "tools"))
        for name in ["README.md", ".clang-format"]:
            shutil.copy(os.path.join(TOP, name), self.dir)
        self.write("lib/a.cpp", FORMATTED)
        self.write(".gitignore", "build/\n")
        for cmd in (["init", "-q"], ["add", "."],
                    ["-c", "user.name=t", "-c", "user.email=t@t", "commit", "-qm", "fixture"]):
            subprocess.run(["git"] + cmd, cwd=self.dir, check=True, capture_output=True)

    def write(self, name, text):
        path = os.path.join(self.dir, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w") as f:
            f.write(text)

    def format_stage(self):
        return run(["format"], cwd=self.dir, BUILD_ROOT=os.path.join(self.dir, "build"))

    def test_files_git_would_add(self):
        # (file, text, "" when the stage passes or what it names)
        cases = [
            ("lib/b.cpp", FORMATTED, ""),
            ("lib/quat_norm.cpp", UNFORMATTED, "lib/quat_norm.cpp"),  # untracked, not added
            ("build/gen.cpp", UNFORMATTED, ""),  # ignored
            ("tools/new-script", "#!/bin/sh\necho $1\n", "SC2086"),  # untracked shell script
        ]
        for name, text, named in cases:
            with self.subTest(name=name):
                self.write(name, text)
                r = self.format_stage()
                os.remove(os.path.join(self.dir, name))
                if named:
                    self.assertNotEqual(r.returncode, 0, r.stdout)
                    self.assertIn(named, r.stdout + r.stderr)
                else:
                    self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
                    self.assertIn("all stages passed: format", r.stdout)

    def test_the_readme_lists_the_stages(self):
        with open(os.path.join(self.dir, "README.md")) as f:
            readme = f.read()
        rows = [l for l in readme.splitlines() if l.startswith("| `tsan` |")]
        self.assertEqual(len(rows), 1)
        for what, changed in [("a stage left out", readme.replace(rows[0] + "\n", "")),
                              ("a stage renamed", readme.replace("| `tsan` |", "| `thread` |")),
                              ("two stages swapped", readme.replace(
                                  "| `asan` |", "| `@@` |").replace(
                                  "| `armv7` |", "| `asan` |").replace("| `@@` |", "| `armv7` |"))]:
            with self.subTest(what=what):
                self.write("README.md", changed)
                r = self.format_stage()
                self.assertNotEqual(r.returncode, 0, r.stdout)
                self.assertIn("README.md's table of stages lists", r.stderr)


if __name__ == "__main__":
    unittest.main()

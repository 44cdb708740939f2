"""The header reader: what it reads and what it refuses, on small headers; and
on the real homes of the daemon's settings, that it reads what the compiler
sees (a C++ program built from the same headers prints every value)."""

import os
import shutil
import subprocess
import sys
import tempfile
import unittest

TOOLS = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, TOOLS)
from header_constants import (  # noqa: E402
    CALIBRATION_DEFAULT_NAMES,
    CALIBRATION_HEADER,
    DATA_PATHS_HEADER,
    REPORT_HEADER,
    TOP,
    HeaderError,
    read_constants,
)

# Every constant the Python tools take from a header, by header; each run with
# the macros of the host build (none) and of the device build.
READ_BY_TOOLS = {
    CALIBRATION_HEADER: CALIBRATION_DEFAULT_NAMES,
    DATA_PATHS_HEADER: (
        "KESTREL_CALIBRATION_FILE",
        "KESTREL_FUSION_STATE_FILE",
        "KESTREL_TEMPORARY_SUFFIX",
        "kDataDir",
        "kCalibrationPath",
        "kFusionStatePath",
        "kCalibrationTempPath",
        "kFusionStateTempPath",
    ),
    REPORT_HEADER: ("kReportDevicePath",),
}
BUILDS = ((), ("KESTREL_DEVICE_BUILD",))


class ReadsAndRefuses(unittest.TestCase):
    # (case, header text, names, defined, the values, or the text of the refusal)
    CASES = [
        ("integers", "constexpr int32_t A = 100;\nconstexpr int16_t B = -7;\n", ["A", "B"], (), {"A": 100, "B": -7}),
        (
            "strings from literals and macros",
            '#define DIR "/data"\nconstexpr char P[] = DIR "/x" ".tmp";\n',
            ["DIR", "P"],
            (),
            {"DIR": "/data", "P": "/data/x.tmp"},
        ),
        (
            "comments and a statement over lines",
            'constexpr int32_t A = // why\n    5;  /* "not a string */\n',
            ["A"],
            (),
            {"A": 5},
        ),
        (
            "the branch of #ifdef that holds",
            '#ifdef DEV\n#define D "/v"\n#else\n#define D "/h"\n#endif\nconstexpr char P[] = D;\n',
            ["P"],
            ("DEV",),
            {"P": "/v"},
        ),
        (
            "the #else branch",
            '#ifndef GUARD\n#ifdef DEV\n#define D "/v"\n#else\n#define D "/h"\n#endif\n#endif\n',
            ["D"],
            (),
            {"D": "/h"},
        ),
        ("an expression", "constexpr int32_t A = 2 * 50;\n", ["A"], (), "A: is '2 * 50', not an integer literal"),
        ("a cast", "constexpr int32_t A = int32_t(5);\n", ["A"], (), "not an integer literal"),
        ("a type it does not know", "constexpr float A = 1;\n", ["A"], (), "has the type float"),
        ("a value beyond its type", "constexpr int16_t A = 40000;\n", ["A"], (), "40000 does not fit int16_t"),
        ("a macro it does not know", "constexpr char P[] = OTHER \"/x\";\n", ["P"], (), "not string literals"),
        ("a name defined twice", "constexpr int A = 1;\nconstexpr int A = 2;\n", ["A"], (), "header.h:2: A: defined a second time"),
        ("a name under #if", "#if X > 1\nconstexpr int A = 1;\n#endif\n", ["A"], (), "A: defined under a condition"),
        ("a function-like macro", "#define A(x) 1\n", ["A"], (), "function-like macro"),
        ("a name not there", "constexpr int A = 1;\n", ["A", "B"], (), "header.h: defines no B"),
        ("an #if that does not end", "#ifdef X\n", ["A"], (), "an #if that does not end"),
    ]

    def test_cases(self):
        folder = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, folder)
        for case, text, names, defined, want in self.CASES:
            with self.subTest(case):
                path = os.path.join(folder, "header.h")
                with open(path, "w") as f:
                    f.write(text)
                if isinstance(want, dict):
                    self.assertEqual(read_constants(path, names, defined), want)
                else:
                    with self.assertRaises(HeaderError) as caught:
                        read_constants(path, names, defined)
                    self.assertIn(want, str(caught.exception))


class AgreesWithTheCompiler(unittest.TestCase):
    def compiled_values(self, header, names, defined):
        """What a program built from header prints for each name."""
        folder = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, folder)
        lines = [f'#include "{os.path.join(TOP, header)}"', "#include <stdio.h>", "int main() {"]
        for name in names:
            lines.append(f'    printf("%s\\n", "{name}");')
            lines.append(f"    print({name});")
        source = os.path.join(folder, "print.cpp")
        with open(source, "w") as f:
            f.write(
                "#include <stdio.h>\n#include <stdint.h>\n"
                'static void print(const char *s) { printf("s %s\\n", s); }\n'
                'static void print(long long n) { printf("i %lld\\n", n); }\n' + "\n".join(lines) + "\n}\n"
            )
        program = os.path.join(folder, "print")
        flags = [f"-D{name}" for name in defined]
        subprocess.run(["c++", "-std=c++17", *flags, "-o", program, source], check=True)
        words = subprocess.run([program], check=True, capture_output=True, text=True).stdout.split("\n")
        values = {}
        for name, value in zip(words[0::2], words[1::2]):
            kind, _, text = value.partition(" ")
            values[name] = int(text) if kind == "i" else text
        return values

    def test_every_constant_the_tools_read(self):
        for header, names in READ_BY_TOOLS.items():
            for defined in BUILDS:
                with self.subTest(header=header, defined=defined):
                    self.assertEqual(
                        read_constants(header, names, defined), self.compiled_values(header, names, defined)
                    )


if __name__ == "__main__":
    unittest.main()

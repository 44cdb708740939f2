"""The failures found so far, how each is told, and how the checks run the
tools they ask."""

import os
import subprocess
import sys


# The top of the checkout.
TOP = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))

failures = []


def fail(path, message):
    failures.append(f"{path}: {message}")
    print(f"FAIL {path}: {message}", file=sys.stderr)


def run(args, **kwargs):
    return subprocess.run(args, cwd=TOP, capture_output=True, text=True, **kwargs)

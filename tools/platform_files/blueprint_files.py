"""The build files: which there are, and that each parses and is formatted as
bpfmt writes it."""

import os

from . import blueprint
from .report import TOP, fail, run


# Android.bp files: one at the top (the shared defaults) and one beside each
# component that ships.
BLUEPRINT_FILES = [
    "Android.bp",
    "platform_seams/Android.bp",
    "float_to_int32/Android.bp",
    "compass/Android.bp",
    "fusion/Android.bp",
    "daemon/Android.bp",
    "field_tools/Android.bp",
    "service/Android.bp",
    "power/Android.bp",
]


def find_blueprint_files():
    """Every Android.bp of the tree, build trees and hidden folders left out."""
    return blueprint.find_blueprint_files(TOP)


def check_blueprint_format(paths):
    for path in paths:
        if not os.path.exists(os.path.join(TOP, path)):
            fail(path, "missing")
            continue
        result = run(["bpfmt", "-l", path])
        if result.returncode != 0:
            fail(path, "does not parse: " + (result.stderr.strip() or result.stdout.strip()))
        elif result.stdout.strip():
            diff = run(["bpfmt", "-d", path]).stdout
            fail(path, "not formatted as bpfmt writes it (bpfmt -w fixes it):\n" + diff)

"""The command line of tools/vm/vm: what it refuses before it builds, and the run
of the scenarios."""
import argparse
import os
import random
import subprocess
import sys
import time

from . import lock
from .failure import Failure
from .guest_image import GUEST_PROGRAMS, SHIPPED_PROGRAMS
from .machine import Machine
from .processes import Stopped, install_stop_handlers, stop_all
from .scenarios import SCENARIOS, Scenarios

# The checkout: three levels above this package (tools/vm/vmlib).
TOP = os.path.dirname(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))))


# The host build's programs the scenarios run (streams, the rig's reports).
HOST_PROGRAMS = ["tools/motion/motion_gen", "tools/rig/rig_runner"]
BUILD_COMMANDS = {"armv7": "tools/run-tests armv7", "host": "tools/run-tests host"}


def count(least):
    """An argparse type: an integer of at least least."""
    def parse(text):
        value = int(text)
        if value < least:
            raise argparse.ArgumentTypeError("%d is below %d" % (value, least))
        return value
    return parse


def parse_args(usage, argv=None):
    parser = argparse.ArgumentParser(
        prog="vm", description=usage, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build-root", default=os.environ.get("BUILD_ROOT",
                                                               os.path.join(TOP, "build")))
    sub = parser.add_subparsers(dest="command", required=True)
    sub.add_parser("build")
    test = sub.add_parser("test")
    # A run must cut the real save at least once: without a cut it proves nothing.
    test.add_argument("--rounds", type=count(1), default=3)
    test.add_argument("--in-place-rounds", type=count(0), default=2)
    test.add_argument("--seed", type=int, help="for the moments of the power cuts")
    test.add_argument("--crash-saves", type=count(1))
    test.add_argument("--crash-long", action="store_true")
    test.add_argument("scenario", nargs="*")
    shell = sub.add_parser("shell")
    shell.add_argument("--data")
    args = parser.parse_args(argv)
    unknown = [s for s in getattr(args, "scenario", []) if s not in SCENARIOS]
    if unknown:
        parser.error("unknown scenario %s (known: %s)" % (unknown[0], " ".join(SCENARIOS)))
    return args


def missing_builds(machine, command):
    """What the command needs of the two build trees and is not there, as
    (tree, path) pairs."""
    need = [("armv7", os.path.join(machine.arm, p)) for p in SHIPPED_PROGRAMS + GUEST_PROGRAMS]
    if command == "test":
        need += [("host", os.path.join(machine.host, p)) for p in HOST_PROGRAMS]
    return [(tree, path) for tree, path in need if not os.path.exists(path)]


def missing_message(missing):
    """What is missing of the build trees, and the commands that build them."""
    trees = sorted({tree for tree, _ in missing})
    return "%s missing: build %s first (%s)" % (
        missing[0][1], " and ".join("the %s tree" % t for t in trees),
        "; ".join(BUILD_COMMANDS[t] for t in trees))


def main(usage, argv=None):
    """usage: the entry script's docstring, which --help prints."""
    args = parse_args(usage, argv)
    machine = Machine(os.path.abspath(args.build_root))
    try:
        held = lock.take(machine.dir, argv)  # noqa: F841 (held until the process ends)
    except Failure as e:
        print("vm: %s" % e, file=sys.stderr)
        return 1
    missing = missing_builds(machine, args.command)
    if missing:
        print("vm: " + missing_message(missing), file=sys.stderr)
        return 1
    install_stop_handlers()
    try:
        return run_command(machine, args)
    except Stopped as e:
        stop_all()
        print("vm: %s" % e, file=sys.stderr)
        return 128 + e.signum
    finally:
        stop_all()
        machine.claim_made()


def run_command(machine, args):
    try:
        machine.build()
    except (Failure, subprocess.CalledProcessError) as e:
        print("vm: cannot build the machine: %s" % e, file=sys.stderr)
        return 1
    if args.command == "build":
        return 0
    if args.command == "shell":
        try:
            return 0 if machine.shell(args.data and os.path.abspath(args.data)) else 1
        except Failure as e:
            print("vm: shell: %s" % e, file=sys.stderr)
            return 1
    seed = args.seed if args.seed is not None else random.randrange(1 << 32)
    print("vm: power cuts with --seed %d" % seed)
    scenarios = Scenarios(machine, args.rounds, args.in_place_rounds, seed, args.crash_saves,
                          args.crash_long)
    chosen = args.scenario or SCENARIOS
    start = time.monotonic()
    passed = failed = 0
    for name in chosen:
        t = time.monotonic()
        try:
            detail = getattr(scenarios, name.replace("-", "_"))()
            print("PASS %s: %s (%.1f s)" % (name, detail, time.monotonic() - t), flush=True)
            passed += 1
        except (Failure, subprocess.CalledProcessError) as e:
            print("FAIL %s: %s" % (name, e), flush=True)
            failed += 1
    for figure in scenarios.figures:
        print("vm: " + figure)
    print("vm: %.1f s in all" % (time.monotonic() - start))
    print("system: %d passed, %d failed" % (passed, failed))
    return 1 if failed else 0

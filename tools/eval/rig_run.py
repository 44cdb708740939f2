"""fusiond run in the device rig on a stream: the rig runner of a host build,
or with an ARMv7 build the ARMv7 fusiond under qemu; the report words it sent."""

import os
import subprocess

import numpy as np

import metrics

STORED_LEVEL = 3  # the calibration level of the stored-calibration run
# x86-64 glibc would pick FMA variants of sinf/cosf at run time; without them the
# host's figures equal the ARMv7 build's on every machine.
PLAIN_MATH_TUNABLES = "glibc.cpu.hwcaps=-AVX2,-FMA"
HOST_BUILD_COMMAND = "tools/run-tests host"
ARM_BUILD_COMMAND = "tools/run-tests armv7"


def runner_path(build):
    return os.path.join(build, "tools", "rig", "rig_runner")


def needs(build, arm):
    """(file, the command that builds it) of every program and library a run needs."""
    files = [(runner_path(build), HOST_BUILD_COMMAND)]
    if arm:
        files += [(os.path.join(arm, "daemon", "fusiond"), ARM_BUILD_COMMAND),
                  (os.path.join(arm, "tools", "rig", "librig.so"), ARM_BUILD_COMMAND)]
    return files


def write_calibration(path, offsets):
    with open(path, "w", encoding="utf-8") as f:
        f.write("%d\n%d\n%d\n%d\n" % (tuple(offsets) + (STORED_LEVEL,)))


def run_fusiond(args, stream, calibration, reports_path):
    """The report words (K x 17) of fusiond on stream; args.build, args.arm."""
    command = [runner_path(args.build)]
    if args.arm:
        command += ["--arm", args.arm]
    if calibration:
        command += ["--calibration", calibration]
    command += [stream, reports_path]
    env = dict(os.environ, GLIBC_TUNABLES=PLAIN_MATH_TUNABLES)
    done = subprocess.run(command, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                          text=True)
    if done.returncode != 0:
        raise RuntimeError("%s failed (status %d):\n%s" % (" ".join(command), done.returncode,
                                                            done.stderr))
    words = []
    with open(reports_path, encoding="utf-8") as f:
        for line in f:
            words.append([int(w) for w in line.split()[:metrics.REPORT_WORDS]])
    return np.array(words, dtype=np.int64).reshape(-1, metrics.REPORT_WORDS)

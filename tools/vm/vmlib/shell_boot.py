"""The shell boot as its README recipe has it, run as `vm shell` in a process and
judged by its exit status and what the guest printed."""
import os
import re
import subprocess
import sys
import time

from . import ownership
from .failure import Failure
from .data_view import DataView
from .images import FILE_SYSTEMS
from .machine import BOOT_TIMEOUT_S, POLL_S
from .processes import spawn, stop
from .reports import DEFAULT_CALIBRATION


ENTRY = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "vm")
# The shell boot as the README has it: background jobs holding files open on both
# disks when the shell exits, a named image inside the shell's own run directory,
# and the field tool decoding the daemon's files in the guest.
SHELL_MARKER = "kept across the shell boot"
SHELL_COMMANDS = """cat /data/kept
vm_report /io/out/r.bin &
vm_sensors --hold sensors 60,-120,1015,250,600,1100,3,-2,1 &
sleep 1
fusiond &
sleep 3
sensor_files; echo "sensor_files exit $?"
exit
"""
SHELL_SECONDS = 30  # from the prompt to the power-off


def shell_scenario(machine, fs="ext4"):
    """Runs `vm shell --data IMAGE` as a process, IMAGE in the shell's own run
    directory, typing SHELL_COMMANDS at its prompt; raises Failure unless it
    exits 0 with the guest's PASS, IMAGE kept, and sensor_files decoding the
    daemon's first-start files in the guest."""
    d = machine.run_dir("shell")
    content = os.path.join(d, "data-content")
    ownership.refuse_foreign(content)
    ownership.claim(content)
    os.makedirs(content)
    with open(os.path.join(content, "kept"), "w") as f:
        f.write(SHELL_MARKER + "\n")
    data_img = os.path.join(d, "data.img")
    machine.make_disk(data_img, "kdata", content, fstype=fs)
    console = os.path.join(d, "console.log")
    with open(os.path.join(d, "vm-shell.out"), "w+") as output:
        proc = spawn([sys.executable, ENTRY, "--build-root",
                      machine.build_root, "shell", "--data", data_img],
                     stdin=subprocess.PIPE, stdout=output, stderr=subprocess.STDOUT)
        try:
            deadline = time.monotonic() + BOOT_TIMEOUT_S
            while not (os.path.exists(console) and
                       "kestrel-vm: shell:" in open(console, errors="replace").read()):
                if proc.poll() is not None or time.monotonic() > deadline:
                    raise Failure("no shell prompt; %s" % console)
                time.sleep(POLL_S)
            proc.stdin.write(SHELL_COMMANDS.encode())
            proc.stdin.close()
            try:
                status = proc.wait(SHELL_SECONDS)
            except subprocess.TimeoutExpired:
                raise Failure("the shell boot did not power off within %d s" % SHELL_SECONDS)
        finally:
            stop(proc, gently=True)
        output.seek(0)
        said = output.read().strip()
    with open(console, errors="replace") as f:
        text = f.read().replace("\r", "")
    problems = []
    if status != 0 or "kestrel-vm: PASS" not in text:
        verdict = re.findall(r"kestrel-vm: (?:PASS|FAIL.*)", text)
        problems.append("vm shell exited %d (%s), the guest said %s" % (
            status, said.splitlines()[-1] if said else "nothing",
            verdict[-1] if verdict else "no verdict"))
    if not re.search(r"^%s$" % SHELL_MARKER, text, re.M):
        problems.append("/data/kept was not on the named image")
    view = DataView(fs, data_img, os.path.join(d, "io.img"), os.path.join(d, "view"))
    try:
        kept_text = view.read("/kept", os.path.join(d, "kept")).decode().strip()
    except Failure:
        kept_text = None
    if not os.path.exists(data_img) or kept_text != SHELL_MARKER:
        problems.append("the named image %s lost /kept" % data_img)
    decoded = "offsets x y z: %d %d %d counts" % DEFAULT_CALIBRATION[:3]
    if decoded not in text or not re.search(r"^sensor_files exit 0$", text, re.M):
        problems.append("sensor_files in the guest did not decode the daemon's files")
    clean, log = view.fsck()
    if not clean:
        problems.append("%s: %s" % (FILE_SYSTEMS[fs]["check_name"], log.strip().splitlines()[-1]))
    if problems:
        raise Failure("; ".join(problems))
    return "exit 0 with the guest's PASS; the named image kept; sensor_files decoded the files"

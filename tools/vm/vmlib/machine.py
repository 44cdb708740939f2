"""The machine itself: its directories, disk images, qemu's command line, and a
boot until the guest powers off or the power is cut; the interactive shell boot."""
import os
import re
import shutil
import subprocess
import sys
import time

from . import ownership
from .commands import run
from .failure import Failure
from .guest_image import GuestImage
from .images import FILE_SYSTEMS
from .processes import spawn, stop
from .stall import VcpuWaits


QEMU = ["qemu-system-arm", "-M", "virt", "-cpu", "cortex-a15", "-smp", "1", "-m", "256",
        "-nic", "none", "-no-reboot"]
# cryptomgr.notests skips the crypto self-tests (about 1 s of emulated time);
# panic=-1 turns a panic into a reboot, which -no-reboot turns into qemu's exit.
KERNEL_ARGS = "console=ttyAMA0 cryptomgr.notests panic=-1"
DISK_MB = 64
BOOT_TIMEOUT_S = 60          # from qemu's start to the job's first line
JOB_MARGIN_S = 60            # beyond a job's own length
POLL_S = 0.02


class Machine(GuestImage):
    def __init__(self, build_root):
        self.build_root = build_root
        self.arm = os.path.join(build_root, "armv7")
        self.host = os.path.join(build_root, "host")
        self.dir = os.path.join(build_root, "vm")
        self.cache = os.path.join(self.dir, "cache")
        self.runs = os.path.join(self.dir, "runs")
        self.kernel = None
        self.initrd = os.path.join(self.dir, "initramfs.cpio.gz")
        self.unclaimed = {}  # run directory: the names in it that are not ours

    # --- disks and boots ----------------------------------------------------
    def run_dir(self, name, keep=()):
        """DIR/vm/runs/name without what earlier runs made there (but the paths
        in keep); what this run adds is claimed by the next call or the end."""
        self.claim_made()
        d = os.path.join(self.runs, name)
        self.unclaimed[d] = ownership.clear(d, keep) | {
            os.path.basename(p) for p in keep if os.path.dirname(os.path.abspath(p)) == d}
        return d

    def claim_made(self):
        for d, foreign in self.unclaimed.items():
            ownership.claim_new(d, foreign)
        self.unclaimed = {}

    @staticmethod
    def make_disk(path, label, content_dir=None, fstype="ext4"):
        ownership.refuse_foreign(path)
        ownership.claim(path)
        with open(path, "wb") as f:  # mkfs.ext4 announces a file it has to create
            f.truncate(DISK_MB << 20)
        fs = FILE_SYSTEMS[fstype]
        cmd = fs["mkfs"] + [label]
        if content_dir and fstype == "ext4":
            cmd += ["-d", content_dir]
        run(cmd + [path], stdout=subprocess.DEVNULL)
        if content_dir and fstype != "ext4":
            run(fs["fill"] + [content_dir, path], stdout=subprocess.DEVNULL)

    def io_disk(self, run_dir, job, files=()):
        content = os.path.join(run_dir, "io-content")
        ownership.refuse_foreign(content)
        ownership.claim(content)
        os.makedirs(content, exist_ok=True)
        with open(os.path.join(content, "job"), "w") as f:
            f.write(" ".join(job) + "\n")
        for f in files:
            shutil.copy(f, content)
        image = os.path.join(run_dir, "io.img")
        self.make_disk(image, "kio", content)
        return image

    def qemu_cmd(self, data_img, io_img, extra=()):
        return QEMU + list(extra) + [
            "-kernel", self.kernel, "-initrd", self.initrd, "-append", KERNEL_ARGS,
            "-drive", "if=none,id=data,format=raw,file=" + data_img,
            "-device", "virtio-blk-device,drive=data",
            "-drive", "if=none,id=io,format=raw,file=" + io_img,
            "-device", "virtio-blk-device,drive=io"]

    def boot(self, run_dir, data_img, io_img, job_seconds, cut=None, qemu_extra=(),
             kernel_args=()):
        """Boots until the guest powers off; cut(console, now) -> True kills qemu
        with SIGKILL at once (the power cut); qemu_extra are more qemu options,
        kernel_args more words of the kernel's command line. Returns (console,
        times); times["waits"] holds (seconds, how long the host had kept the
        virtual CPU waiting by then), and the time limits are of the time it
        could run."""
        console = os.path.join(run_dir, "console.log")
        cmd = self.qemu_cmd(data_img, io_img, qemu_extra)
        if kernel_args:
            at = cmd.index("-append") + 1
            cmd[at] = " ".join([cmd[at], *kernel_args])
        cmd += ["-display", "none", "-monitor", "none", "-serial", "file:" + console]
        start = time.monotonic()
        with open(os.path.join(run_dir, "qemu.err"), "w") as err:
            proc = spawn(cmd, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=err)
        times = {"waits": []}
        vcpu_waits = VcpuWaits(proc.pid)
        text = ""
        killed = False
        try:
            while True:
                exited = proc.poll() is not None
                now = time.monotonic() - start
                waited = vcpu_waits()
                times["waits"].append((now, waited))
                if os.path.exists(console):
                    with open(console, errors="replace") as f:
                        text = f.read()
                if "init" not in times and "kestrel-vm: init at" in text:
                    times["init"] = now
                if "job" not in times and "kestrel-vm: job" in text:
                    times["job"] = now
                if exited:
                    break
                if cut is not None and cut(text, now):
                    stop(proc)
                    killed = True
                    times["cut"] = now
                    with open(console, errors="replace") as f:
                        text = f.read()
                    break
                limit = BOOT_TIMEOUT_S if "job" not in times else (
                    times["job"] + job_seconds + JOB_MARGIN_S)
                if now - waited > limit:
                    stop(proc)
                    raise Failure("boot in %s timed out after %.0f s (%.0f s of them the host "
                                  "kept the machine waiting); console:\n%s" % (
                                      run_dir, now, waited, text[-2000:]))
                time.sleep(POLL_S)
        finally:
            stop(proc)
        times["end"] = time.monotonic() - start
        if not killed:
            if proc.returncode != 0:
                raise Failure("qemu exited with %d (%s)" % (proc.returncode, run_dir))
            if "kestrel-vm: PASS" not in text:
                verdict = re.findall(r"kestrel-vm: FAIL.*", text)
                raise Failure("guest in %s: %s" % (run_dir, verdict[-1] if verdict else
                                                  "no verdict; console ends:\n" + text[-2000:]))
        return text, times

    def shell(self, data_img):
        """Boots with the console on this terminal (also logged to console.log);
        the guest's verdict, True for PASS. A named data_img is used as it is:
        the run directory is kept (a caller may keep an image there), and only
        this boot's own files in it are replaced."""
        if data_img is not None and not os.path.isfile(data_img):
            raise Failure("no image %s" % data_img)
        d = self.run_dir("shell", [data_img] if data_img else [])
        if data_img is None:
            data_img = os.path.join(d, "data.img")
            self.make_disk(data_img, "kdata")
        io_img = self.io_disk(d, ["shell"])
        console = os.path.join(d, "console.log")
        proc = spawn(self.qemu_cmd(data_img, io_img) + [
            "-display", "none", "-chardev", "stdio,id=console,mux=on,logfile=" + console,
            "-serial", "chardev:console", "-mon", "chardev=console"])
        try:
            proc.wait()
        finally:
            stop(proc, gently=True)
        with open(console, errors="replace") as f:
            verdicts = re.findall(r"kestrel-vm: (PASS|FAIL.*)", f.read())
        verdict = verdicts[-1] if verdicts else "no verdict"
        print("vm: shell: %s (console in %s)" % (verdict, console), file=sys.stderr)
        return verdict == "PASS"

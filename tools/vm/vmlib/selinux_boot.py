"""The selinux scenario: fusiond confined by the policy a version-10 device
loads (the split policy of the platform stage), enforcing, on Debian's kernel
booted with security=selinux. Only the scaffold's own domains (kernel, init)
are permissive, through an overlay compiled into this scenario's copy alone.
The boot itself is tools/vm/guest/selinux-boot."""
import os
import re
import shutil
import stat
import subprocess
import sys

from .commands import out, run
from .devices import STILL_AXES, hold, sensor_args
from .failure import Failure
from .guest_image import ARM_INTERPRETER, TOP
from .images import debugfs, listing, stat_mode

sys.path.insert(0, os.path.join(TOP, "tools"))
from platform_files import report  # noqa: E402
from platform_files.platform_folder import find_platform  # noqa: E402
from platform_files.platform_policy import POLICY_DIRS, file_contexts_files  # noqa: E402
from platform_files.split_policy import DEVICE_PIECES, SECILC_FLAGS, build_device_policy  # noqa: E402
from platform_files.start_up import PLATFORM_NODES, RC_FILE, UEVENTD_FILE, read_rc  # noqa: E402

KERNEL_ARGS = ["security=selinux"]
# The test-only overlay: the scaffold runs as kernel (this script's shell and
# its helpers) and init (the steps that start what init starts).
SCAFFOLD_DOMAINS = ["kernel", "init"]
OVERLAY = "".join("(typepermissive %s)\n" % d for d in SCAFFOLD_DOMAINS)
# Denials of these sources fail the scenario.
OUR_DOMAINS = ["fusiond", "vendor_init", "hal_power_default"]
FIRST_SECONDS = 8
RESTART_SECONDS = 5
REBOOT_SECONDS = 5
PLANTED_SECONDS = 5
REPORT_RECORD_BYTES = 8 + 68
# The platform's ueventd.rc lines for the nodes the boot needs besides those of
# start_up.PLATFORM_NODES (system/core/rootdir/ueventd.rc of this release).
PLATFORM_COMMON_NODES = [("/dev/null", 0o666, "root", "root"), ("/dev/zero", 0o666, "root", "root"),
                         ("/dev/random", 0o666, "root", "root"), ("/dev/urandom", 0o666, "root", "root")]
# The ids of the platform's users and groups.
ANDROID_IDS_HEADER = "/usr/include/android/private/android_filesystem_config.h"
INPUT_NODES = 16
# (guest path, what it is, the device path whose label it takes): the runtime
# libraries are where a device keeps its own, the loader is the device's linker.
LABELLED = [("/dev", stat.S_IFDIR, None), ("/dev/input", stat.S_IFDIR, None)] + [
    ("/dev/input/event%d" % i, stat.S_IFCHR, None) for i in range(INPUT_NODES)] + [
    (p, stat.S_IFCHR, None) for p in ("/dev/sensor_report", "/dev/null", "/dev/zero", "/dev/random",
                                      "/dev/urandom", "/dev/console", "/dev/kmsg", "/dev/uinput",
                                      "/dev/cuse", "/dev/input/mice")] + [
    ("/vendor", stat.S_IFDIR, None), ("/vendor/bin", stat.S_IFDIR, None),
    ("/vendor/bin/fusiond", stat.S_IFREG, None), ("/system", stat.S_IFDIR, None),
    ("/system/bin", stat.S_IFDIR, None), ("/system/bin/init", stat.S_IFREG, None),
    ("/data", stat.S_IFDIR, None), ("/data/vendor", stat.S_IFDIR, None),
    ("/lib", stat.S_IFDIR, "/system/lib")]
# The planted faults: a rule of ours taken out, and what must show then.
PLANTED = {
    "no-data-dir-rule": ("daemon/sepolicy/fusiond.te", "allow fusiond fusiond_data_file:dir rw_dir_perms;"),
    "no-report-rule": ("daemon/sepolicy/fusiond.te", "allow fusiond sensor_report_device:chr_file r_file_perms;"),
}
DENIAL = re.compile(r"avc:\s+denied\s+\{ ([^}]*) \} for .*?scontext=u:r:(\w+):s0 tcontext=\S+?:(\w+):s0"
                    r"(?::c[\d.,c]+)? tclass=(\w+) permissive=(\d)")


def android_ids():
    with open(ANDROID_IDS_HEADER) as f:
        return {m.group(1).lower(): int(m.group(2))
                for m in re.finditer(r"^#define AID_(\w+) (\d+)", f.read(), re.M)}


def full_context(contexts, path, mode):
    found = out(["selabel_lookup", "-b", "file", "-f", contexts, "-k", path, "-t", str(mode)])
    return found.strip().rsplit(" ", 1)[-1]


class SelinuxScenario:
    def __init__(self, machine):
        self.m = machine
        self.d = machine.run_dir("selinux")
        self.platform = find_platform(TOP)
        if self.platform is None:
            raise Failure("the platform's version-10 folder is not beside the checkout: no policy")
        self.cache = os.path.join(machine.build_root, "policy-cache")

    def device_fusiond(self):
        """fusiond built for ARMv7 with the device's data directory."""
        tree = os.path.join(self.m.dir, "device-data-armv7")
        run(["cmake", "-S", TOP, "-B", tree, "-G", "Ninja", "-DKESTREL_TESTS=OFF",
             "-DCMAKE_TOOLCHAIN_FILE=" + os.path.join(TOP, "cmake", "arm-linux-gnueabihf.cmake"),
             "-DCMAKE_CXX_FLAGS=-DKESTREL_DEVICE_BUILD"], stdout=subprocess.DEVNULL)
        run(["cmake", "--build", tree, "--target", "fusiond"], stdout=subprocess.DEVNULL)
        return os.path.join(tree, "daemon", "fusiond")

    def policy(self, name, our_dirs):
        """The guest's policy: the device's, with the overlay."""
        build_dir = os.path.join(self.d, "policy-" + name)
        del report.failures[:]
        built = build_device_policy(build_dir, self.platform, self.cache, our_dirs)
        if built is None:
            raise Failure("the device's policy does not build: " + "; ".join(report.failures))
        binary, tools, pieces = built
        overlay = os.path.join(build_dir, "scaffold_permissive.cil")
        with open(overlay, "w") as f:
            f.write(OVERLAY)
        guest = os.path.join(build_dir, "guest_policy")
        run([tools["secilc"], *SECILC_FLAGS, *[os.path.join(pieces, p) for p in DEVICE_PIECES[:3]],
             os.path.join(build_dir, "split", "vendor_sepolicy.cil"), overlay, "-o", guest,
             "-f", os.devnull], stdout=subprocess.DEVNULL)
        # Nothing of ours permissive: the device's policy has no permissive
        # domain, the guest's exactly the scaffold's.
        for path, want in ((binary, set()), (guest, set(SCAFFOLD_DOMAINS))):
            got = set(out(["seinfo", path, "--permissive"]).split()[2:]) - {"Permissive", "Types:"}
            got = {t for t in got if not t.isdigit()}
            if got != want:
                raise Failure("%s: permissive %s, want %s" % (path, sorted(got), sorted(want)))
        return guest

    def planted_dirs(self, name):
        path, rule = PLANTED[name]
        root = os.path.join(self.d, "planted-" + name)
        dirs = []
        for folder in POLICY_DIRS:
            copy = os.path.join(root, folder)
            shutil.copytree(os.path.join(TOP, folder), copy)
            dirs.append(copy)
        target = os.path.join(root, path)
        with open(target) as f:
            text = f.read()
        if rule not in text:
            raise Failure("%s no longer holds %r" % (path, rule))
        with open(target, "w") as f:
            f.write(text.replace(rule, ""))
        return dirs

    def job_files(self, fusiond):
        """labels, ueventd.rules, mkdir and service, from our files and the
        device's contexts."""
        files = os.path.join(self.d, "job-files")
        os.makedirs(files, exist_ok=True)
        system, vendor = file_contexts_files(self.platform)
        contexts = os.path.join(files, "file_contexts")
        with open(contexts, "w") as f:
            for path in system + vendor:
                with open(os.path.join(TOP, path)) as part:
                    f.write(part.read() + "\n")
        lines = []
        for path, mode, device_path in LABELLED:
            lines.append("%s %s\n" % (path, full_context(contexts, device_path or path, mode)))
        for lib in self.m.needed_libraries(fusiond):
            device_path = "/system/bin/linker" if lib == ARM_INTERPRETER else "/system/lib/" + lib
            lines.append("/lib/%s %s\n" % (lib, full_context(contexts, device_path, stat.S_IFREG)))
        with open(os.path.join(files, "labels"), "w") as f:
            f.writelines(lines)
        # The guest has no user database: the rules carry the platform's ids.
        ids = android_ids()
        rules = list(PLATFORM_COMMON_NODES) + [(p, *v) for p, v in PLATFORM_NODES.items()]
        with open(os.path.join(TOP, UEVENTD_FILE)) as f:
            for line in f:
                words = line.split("#", 1)[0].split()
                if words:
                    rules.append((words[0], int(words[1], 8), words[2], words[3]))
        with open(os.path.join(files, "ueventd.rules"), "w") as f:
            f.writelines("%s %04o %d %d\n" % (p, m, ids[o], ids[g]) for p, m, o, g in rules)
        service, commands = read_rc(RC_FILE)
        mkdirs = [words for trigger, words in commands if words[0] == "mkdir"]
        if len(mkdirs) != 1 or len(mkdirs[0]) != 5:
            raise Failure("%s: one 'mkdir PATH MODE USER GROUP' wanted" % RC_FILE)
        _, path, mode, owner, group = mkdirs[0]
        self.data_dir = path
        with open(os.path.join(files, "mkdir"), "w") as f:
            f.write("%s %s %d %d %s\n" % (path, mode, ids[owner], ids[group],
                                          full_context(contexts, path, stat.S_IFDIR)))
        self.uid = ids[service["user"]]
        with open(os.path.join(files, "service"), "w") as f:
            f.write("%d %s\n" % (self.uid, ",".join(str(ids[g]) for g in service["groups"])))
        return [os.path.join(files, n) for n in ("labels", "ueventd.rules", "mkdir", "service")]

    def boot(self, name, data_img, policy, files, seconds, restart_seconds):
        d = os.path.join(self.d, name)
        os.makedirs(d)
        shutil.copy(policy, os.path.join(d, "policy"))
        script = os.path.join(d, "script")
        shutil.copy(os.path.join(TOP, "tools", "vm", "guest", "selinux-boot"), script)
        job = ["script", str(seconds), str(restart_seconds)] + sensor_args(hold(STILL_AXES))
        io_img = self.m.io_disk(d, job, files + [os.path.join(d, "policy"), script])
        text, times = self.m.boot(d, data_img, io_img, seconds + restart_seconds,
                                  kernel_args=KERNEL_ARGS)
        got = {}
        for f in ("dmesg.txt", "phases.txt", "report.log"):
            local = os.path.join(d, f)
            subprocess.run(["debugfs", "-R", "dump /out/%s %s" % (f, local), io_img],
                           capture_output=True)
            got[f] = open(local, errors="replace").read() if os.path.exists(local) else ""
        phases = {k: int(v) // REPORT_RECORD_BYTES
                  for k, v in re.findall(r"^(\w+) (\d+)$", got["phases.txt"], re.M)}
        denials = [m.groups() for m in DENIAL.finditer(got["dmesg.txt"])]
        ours = [m for m in denials if m[1] in OUR_DOMAINS]
        vendor_init = re.search(r"vendor_init mkdir: exit (\d+)", text)
        return {"console": text, "times": times, "phases": phases, "ours": ours,
                "denials": denials, "mkdir": vendor_init.group(1) if vendor_init else None,
                "dmesg": got["dmesg.txt"], "dir": d}

    def label(self, data_img, path):
        found = re.search(r"security\.selinux.*?\"?(u:object_r:\w+:s0)",
                          debugfs(data_img, "ea_get %s security.selinux" % path))
        return found.group(1).split(":")[2] if found else None

    def data_files(self, data_img):
        """(the data directory's type, its files' types) in the image (/data is
        its root)."""
        inside = self.data_dir[len("/data"):]
        names = listing(data_img, inside) if stat_mode(data_img, inside) else []
        return self.label(data_img, inside), {n: self.label(data_img, inside + "/" + n) for n in names}

    def run(self):
        fusiond = self.device_fusiond()
        files = self.job_files(fusiond) + [fusiond, os.path.join(self.m.arm, "tools", "vm", "vm_selinux")]
        device = self.policy("device", POLICY_DIRS)
        problems = []
        data_img = os.path.join(self.d, "data.img")
        self.m.make_disk(data_img, "kdata")
        figures = []
        for name, seconds, restart in (("first", FIRST_SECONDS, RESTART_SECONDS),
                                       ("reboot", REBOOT_SECONDS, 0)):
            b = self.boot(name, data_img, device, files, seconds, restart)
            figures.append("%s %.1f s" % (name, b["times"]["end"]))
            if b["ours"]:
                problems.append("%s: denied %s" % (name, "; ".join(
                    "{ %s } %s -> %s:%s" % m[:4] for m in b["ours"])))
            if b["mkdir"] != "0":
                problems.append("%s: vendor_init's mkdir exited %s" % (name, b["mkdir"]))
            counts = list(b["phases"].values())
            if not counts or counts[0] == 0 or (len(counts) > 1 and counts[1] <= counts[0]):
                problems.append("%s: reports after each start %s" % (name, b["phases"]))
            directory, labels = self.data_files(data_img)
            mode = stat_mode(data_img, self.data_dir[len("/data"):])
            if directory != "fusiond_data_file" or "sensors.dat" not in labels or any(
                    t != "fusiond_data_file" for t in labels.values()):
                problems.append("%s: %s is %s holding %s" % (name, self.data_dir, directory, labels))
            figures[-1] += " (%d reports, %s)" % (counts[-1] if counts else 0,
                                                   mode and "%s %04o" % mode)
        for name in PLANTED:
            try:
                policy = self.policy(name, self.planted_dirs(name))
            except Failure as e:
                problems.append("%s: %s" % (name, e))
                continue
            img = os.path.join(self.d, name + ".img")
            self.m.make_disk(img, "kdata")
            b = self.boot(name, img, policy, files, PLANTED_SECONDS, 0)
            reports = list(b["phases"].values())[0] if b["phases"] else 0
            fusiond_denials = [m for m in b["ours"] if m[1] == "fusiond" and m[4] == "0"]
            if name == "no-data-dir-rule":
                _, labels = self.data_files(img)
                caught = any(m[3] == "dir" and m[2] == "fusiond_data_file" for m in fusiond_denials)
                if not caught or "sensors.dat" in labels:
                    problems.append("%s: denials %s, files %s" % (name, fusiond_denials, labels))
            else:
                caught = any(m[2] == "sensor_report_device" for m in fusiond_denials)
                if not caught or reports != 0:
                    problems.append("%s: denials %s, %d reports" % (name, fusiond_denials, reports))
            figures.append("%s: %s, %d reports" % (name, "; ".join(
                "{ %s } %s -> %s:%s" % m[:4] for m in fusiond_denials[:2]), reports))
        if problems:
            raise Failure("; ".join(problems))
        return "; ".join(figures)


def selinux_scenario(machine):
    return SelinuxScenario(machine).run()

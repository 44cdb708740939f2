"""What the machine boots: Debian's ARMv7 kernel and busybox, fetched with apt-get
download, the kernel modules the jobs need, and the initramfs with the ARMv7
programs and their runtime libraries."""
import os
import re
import shutil
import subprocess

from .commands import out, run
from .failure import Failure

# The checkout: three levels above this package (tools/vm/vmlib).
TOP = os.path.dirname(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))))


KERNEL_METAPACKAGE = "linux-image-armmp:armhf"
BUSYBOX_PACKAGE = "busybox-static:armhf"
# Load order; the dependencies in between come from `modinfo -F depends`. ext4
# checksums its metadata with crc32c and f2fs with crc32, both through the crypto
# API, which modinfo does not list, so crc32c_generic and crc32_generic are named
# before them. dm_log_writes records a file system's writes for the crash states.
MODULES = ["virtio_mmio", "virtio_blk", "crc32c_generic", "ext4", "crc32_generic", "f2fs",
           "dm_mod", "dm_log_writes", "evdev", "uinput", "cuse"]
GUEST_PROGRAMS = ["tools/vm/vm_sensors", "tools/vm/vm_report", "tools/vm/vm_saveloop",
                  "tools/vm/vm_dm"]
# What a device ships, with its runtime libraries: the daemon and its field tools.
SHIPPED_PROGRAMS = ["daemon/fusiond", "field_tools/sensor_recorder", "field_tools/sensor_files"]
# The cross toolchain's runtime first (its loader is the guest's: the sysroot whose
# loader and C library the tests run under qemu-user, named in the emulator's CMake
# file), then the platform's libraries as Debian packages them for armhf.
ARM_EMULATOR_CMAKE = os.path.join(TOP, "cmake", "armv7-emulator.cmake")
ARM_PLATFORM_LIBRARY_DIR = "/usr/lib/arm-linux-gnueabihf/android"
ARM_INTERPRETER = "ld-linux-armhf.so.3"


def arm_library_dirs():
    with open(ARM_EMULATOR_CMAKE) as f:
        found = re.search(r"^set\(KESTREL_ARMV7_SYSROOT (\S+)\)", f.read(), re.M)
    if not found:
        raise Failure("%s sets no KESTREL_ARMV7_SYSROOT" % ARM_EMULATOR_CMAKE)
    return [os.path.join(found.group(1), "lib"), ARM_PLATFORM_LIBRARY_DIR]


class GuestImage:
    """The packages, the modules and the initramfs (a part of Machine)."""

    # --- packages -----------------------------------------------------------
    def fetch(self, package):
        """The .deb of package in the cache, downloaded when not there yet. Without
        a candidate (no armhf package lists) a cached .deb of the package is used."""
        os.makedirs(self.cache, exist_ok=True)
        name, arch = package.split(":")
        policy = out(["apt-cache", "policy", package])
        version = policy.split("Candidate:")[1].split()[0] if "Candidate:" in policy else "(none)"
        if version == "(none)":
            cached = sorted(f for f in os.listdir(self.cache)
                            if f.startswith(name + "_") and f.endswith("_%s.deb" % arch))
            if not cached:
                raise Failure("apt knows no %s: add the armhf architecture and run apt-get "
                              "update" % package)
            return os.path.join(self.cache, cached[-1])
        deb = "%s_%s_%s.deb" % (name, version.replace(":", "%3a"), arch)
        path = os.path.join(self.cache, deb)
        if not os.path.exists(path):
            print("vm: apt-get download %s (%s)" % (package, version), flush=True)
            # Run as root, the client warns that _apt cannot write here and downloads
            # as root instead.
            run(["apt-get", "download", "-q", "%s=%s" % (package, version)], cwd=self.cache,
                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        if not os.path.exists(path):
            raise Failure("apt-get download %s left no %s" % (package, deb))
        return path

    def extract(self, deb):
        root = os.path.join(self.cache, os.path.basename(deb)[:-4])
        if not os.path.isdir(root):
            run(["dpkg-deb", "-x", deb, root + ".part"])
            os.rename(root + ".part", root)
        return root

    def kernel_package(self):
        try:
            depends = out(["apt-cache", "depends", KERNEL_METAPACKAGE])
        except subprocess.CalledProcessError:
            depends = ""
        found = re.search(r"Depends: (linux-image-[^\s:]+)", depends)
        os.makedirs(self.cache, exist_ok=True)
        if found:
            return found.group(1) + ":armhf"
        cached = sorted(f for f in os.listdir(self.cache) if f.startswith("linux-image-"))
        if not cached:
            raise Failure("%s names no kernel package" % KERNEL_METAPACKAGE)
        return cached[-1].split("_")[0] + ":armhf"

    # --- initramfs ----------------------------------------------------------
    def modules(self, kernel_root):
        base = os.path.join(kernel_root, "lib", "modules")
        (release,) = os.listdir(base)
        files = {}
        for dirpath, _, names in os.walk(os.path.join(base, release)):
            for n in names:
                if n.endswith(".ko"):
                    files[n[:-3].replace("-", "_")] = os.path.join(dirpath, n)
        order = []

        def add(module):
            if module in order:
                return
            if module not in files:
                raise Failure("module %s not in the kernel package" % module)
            depends = out(["modinfo", "-F", "depends", files[module]]).strip()
            for dep in filter(None, depends.split(",")):
                add(dep.replace("-", "_"))
            order.append(module)

        for m in MODULES:
            add(m)
        return [(m, files[m]) for m in order]

    def needed_libraries(self, binary):
        """The shared libraries a binary loads, searched where the ARM build finds them."""
        library_dirs = arm_library_dirs()
        search = library_dirs
        found = {}
        todo = [binary]
        while todo:
            dyn = out(["arm-linux-gnueabihf-readelf", "-d", todo.pop()])
            for lib in re.findall(r"\(NEEDED\)\s+Shared library: \[([^\]]+)\]", dyn):
                if lib in found:
                    continue
                for d in search:
                    if os.path.exists(os.path.join(d, lib)):
                        found[lib] = os.path.realpath(os.path.join(d, lib))
                        todo.append(found[lib])
                        break
                else:
                    raise Failure("%s needs %s, found in none of %s" % (binary, lib, search))
        interpreter = os.path.join(library_dirs[0], ARM_INTERPRETER)
        found[ARM_INTERPRETER] = os.path.realpath(interpreter)
        return found

    def build(self):
        shipped = [os.path.join(self.arm, p) for p in SHIPPED_PROGRAMS]
        programs = [os.path.join(self.arm, p) for p in GUEST_PROGRAMS]
        for path in shipped + programs:
            if not os.path.exists(path):
                raise Failure("%s missing: build the armv7 tree first" % path)
        kernel_root = self.extract(self.fetch(self.kernel_package()))
        busybox_root = self.extract(self.fetch(BUSYBOX_PACKAGE))
        (vmlinuz,) = [f for f in os.listdir(os.path.join(kernel_root, "boot"))
                      if f.startswith("vmlinuz-")]
        self.kernel = os.path.join(kernel_root, "boot", vmlinuz)

        stage = os.path.join(self.dir, "initramfs")
        shutil.rmtree(stage, ignore_errors=True)
        for d in ["bin", "lib/modules", "proc", "sys", "dev", "data", "io", "tmp"]:
            os.makedirs(os.path.join(stage, d))
        shutil.copy(os.path.join(busybox_root, "bin", "busybox"), os.path.join(stage, "bin"))
        os.symlink("busybox", os.path.join(stage, "bin", "sh"))  # for init's #!/bin/sh
        shutil.copy(os.path.join(TOP, "tools", "vm", "guest", "init"), os.path.join(stage, "init"))
        os.chmod(os.path.join(stage, "init"), 0o755)
        modules = self.modules(kernel_root)
        for name, path in modules:
            shutil.copy(path, os.path.join(stage, "lib", "modules", name + ".ko"))
        with open(os.path.join(stage, "lib", "modules", "order"), "w") as f:
            f.write("".join(name + "\n" for name, _ in modules))
        # fusiond and the recorder as they ship, with the ARM runtime they are
        # linked against.
        for path in shipped + programs:
            shutil.copy(path, os.path.join(stage, "bin"))
        for binary in shipped + programs:
            for lib, path in self.needed_libraries(binary).items():
                shutil.copy(path, os.path.join(stage, "lib", lib))
        names = sorted(os.path.relpath(os.path.join(dp, n), stage)
                       for dp, dns, fns in os.walk(stage) for n in dns + fns)
        with open(self.initrd, "wb") as f:
            cpio = subprocess.Popen(["cpio", "-o", "-H", "newc", "--quiet", "-R", "0:0"],
                                    cwd=stage, stdin=subprocess.PIPE, stdout=subprocess.PIPE)
            gz = subprocess.Popen(["gzip", "-n", "-1"], stdin=cpio.stdout, stdout=f)
            cpio.stdout.close()
            cpio.communicate(("\n".join(names) + "\n").encode())
            if cpio.returncode != 0 or gz.wait() != 0:
                raise Failure("cpio of the initramfs failed")
        print("vm: kernel %s, modules %s, initramfs %d KiB" % (
            vmlinuz, " ".join(n for n, _ in modules), os.path.getsize(self.initrd) // 1024),
            flush=True)

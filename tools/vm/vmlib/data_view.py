"""What the guest's /data holds, read on the host after the boot: an ext4 image
straight from the image (debugfs), an f2fs image, which no host tool reads
without mounting it, from what the guest's init copied onto the job disk just
before it unmounted /data (its listing with types and permission bits, and the
files). Either way the file system's own check runs on the image itself."""
import os
import subprocess

from .failure import Failure
from .images import dump, fsck_clean, listing, stat_mode

INVENTORY = "/out/data-inventory"  # "TYPE|MODE|SIZE|PATH" lines, as init writes them
COPY = "/out/data"                 # init's copy of /data
GUEST_TYPES = {"regular file": "regular", "regular empty file": "regular",
               "directory": "directory"}


class DataView:
    def __init__(self, fs, data_img, io_img, local_dir):
        self.fs, self.data_img, self.io_img, self.local = fs, data_img, io_img, local_dir
        self.entries = None
        if fs != "ext4":
            os.makedirs(local_dir, exist_ok=True)
            text = dump(io_img, INVENTORY, os.path.join(local_dir, "data-inventory")).decode()
            self.entries = {}
            for line in filter(None, text.split("\n")):
                kind, mode, _, path = line.split("|", 3)
                if not path.startswith("/data/"):
                    raise Failure("inventory line %r" % line)
                self.entries[path[len("/data"):]] = (GUEST_TYPES.get(kind, kind), int(mode, 8))
            subprocess.run(["debugfs", "-R", "rdump %s %s" % (COPY, local_dir), io_img],
                           check=True, capture_output=True)

    def stat_mode(self, path):
        """(type, permission bits) of path ("/sensor/..."), or None."""
        if self.entries is None:
            return stat_mode(self.data_img, path)
        return self.entries.get(path)

    def listing(self, path):
        if self.entries is None:
            return listing(self.data_img, path)
        return [p[len(path) + 1:] for p in self.entries
                if p.startswith(path + "/") and "/" not in p[len(path) + 1:]]

    def read(self, path, local):
        """The bytes of path, also left in the file local."""
        if self.entries is None:
            return dump(self.data_img, path, local)
        copied = os.path.join(self.local, "data") + path
        if not os.path.isfile(copied):
            raise Failure("the guest's copy of /data holds no %s" % path)
        with open(copied, "rb") as f:
            data = f.read()
        with open(local, "wb") as f:
            f.write(data)
        return data

    def fsck(self):
        return fsck_clean(self.data_img, self.fs)

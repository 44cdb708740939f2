"""Reading the guest's ext4 images on the host, without mounting them; the two
file systems /data may have, made and checked by their own tools."""
import os
import re
import subprocess

from .commands import out
from .failure import Failure

# How each file system's image is made (label, then image) and checked without
# changing it. sload.f2fs puts a directory's files into a fresh f2fs image.
FILE_SYSTEMS = {
    "ext4": {"mkfs": ["mkfs.ext4", "-q", "-F", "-L"], "check": ["e2fsck", "-fn"],
             "check_name": "e2fsck -fn"},
    "f2fs": {"mkfs": ["mkfs.f2fs", "-q", "-f", "-l"], "check": ["fsck.f2fs", "--dry-run"],
             "check_name": "fsck.f2fs --dry-run", "fill": ["sload.f2fs", "-f"]},
}


def debugfs(image, request):
    return out(["debugfs", "-R", request, image], stderr=subprocess.DEVNULL)


def dump(image, path, local):
    subprocess.run(["debugfs", "-R", "dump %s %s" % (path, local), image], check=True,
                   capture_output=True)
    if not os.path.exists(local):
        raise Failure("%s holds no %s" % (image, path))
    with open(local, "rb") as f:
        return f.read()


def stat_mode(image, path):
    """(type, permission bits) of path in image, or None when it does not exist."""
    text = debugfs(image, "stat " + path)
    found = re.search(r"Type: (\w+)\s+Mode:\s+(\d+)", text)
    return (found.group(1), int(found.group(2), 8)) if found else None


def listing(image, path):
    """Names in a directory of image, '.' and '..' left out."""
    text = debugfs(image, "ls -p " + path)
    names = [line.split("/")[5] for line in text.splitlines() if line.count("/") >= 6]
    return [n for n in names if n not in (".", "..")]


def fsck_clean(image, fs="ext4"):
    """(clean, output) of the file system's own check. fsck.f2fs marks each
    failed check "[Fail]"; its status says so too."""
    result = subprocess.run(FILE_SYSTEMS[fs]["check"] + [image], capture_output=True,
                            text=True, errors="replace")
    text = result.stdout + result.stderr
    return result.returncode == 0 and "[Fail]" not in text, text

"""Reading the guest's ext4 images on the host, without mounting them."""
import os
import re
import subprocess

from .commands import out
from .failure import Failure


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


def fsck_clean(image):
    result = subprocess.run(["e2fsck", "-fn", image], capture_output=True, text=True)
    return result.returncode == 0, result.stdout + result.stderr

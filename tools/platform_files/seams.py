"""Platform interfaces reach the sources only through the seam headers."""

import glob
import os
import re

from .report import TOP, fail


SEAM_DIR = "platform_seams"
# Headers that name a platform interface: the platform's own and our
# stand-ins'. Only the seam headers in platform_seams/ may include them.
PLATFORM_HEADER = re.compile(r"^(android|log|binder|utils|cutils|hardware)/")
INCLUDE = re.compile(r'^\s*#\s*include\s*[<"]([^>"]+)[>"]')


def check_seams(modules):
    stand_ins = {os.path.basename(p) for p in glob.glob("platform/**/*.h", root_dir=TOP, recursive=True)}
    dirs = sorted({os.path.dirname(path) for path, mtype, _ in modules.values() if mtype != "cc_defaults"})
    for directory in dirs:
        if directory in ("", SEAM_DIR):
            continue
        for path in sorted(glob.glob(f"{directory}/**/*", root_dir=TOP, recursive=True)):
            if "/tests/" in f"/{path}/" or not path.endswith((".c", ".cc", ".cpp", ".h")):
                continue
            with open(os.path.join(TOP, path), encoding="utf-8") as f:
                for number, line in enumerate(f, 1):
                    m = INCLUDE.match(line)
                    if m and (m.group(1) in stand_ins or PLATFORM_HEADER.match(m.group(1))):
                        fail(
                            f"{path}:{number}",
                            f"includes {m.group(1)}; platform interfaces come through {SEAM_DIR}/ only",
                        )

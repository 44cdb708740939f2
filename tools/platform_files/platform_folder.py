"""Where the platform's own version-10 files are read from (its headers, its
policy and the policy's tests): read where they lie, never copied into the
tree."""

import os
import subprocess

# $KESTREL_PLATFORM, else this folder beside the checkout (beside the main
# checkout for a worktree).
PLATFORM_ENV = "KESTREL_PLATFORM"
PLATFORM_BESIDE = os.path.join("shared", "platform", "version-10")
# What a folder must hold to be the platform's.
PLATFORM_PARTS = ["include", "sepolicy"]


def find_platform(top):
    """The platform's version-10 folder for the checkout at top, or None."""
    if os.environ.get(PLATFORM_ENV):
        candidates = [os.environ[PLATFORM_ENV]]
    else:
        candidates = [os.path.join(os.path.dirname(top), PLATFORM_BESIDE)]
        common = subprocess.run(
            ["git", "-C", top, "rev-parse", "--path-format=absolute", "--git-common-dir"],
            capture_output=True,
            text=True,
        ).stdout.strip()
        if common:
            main_checkout = os.path.dirname(common.rstrip("/"))
            candidates.append(os.path.join(os.path.dirname(main_checkout), PLATFORM_BESIDE))
    for candidate in candidates:
        if all(os.path.isdir(os.path.join(candidate, part)) for part in PLATFORM_PARTS):
            return os.path.abspath(candidate)
    return None

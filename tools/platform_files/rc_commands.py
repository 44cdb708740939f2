"""Every command of our init files against the policy of the domain that
runs it (vendor_init for a vendor partition's file)."""

import os

from .policy import granted, label_of, xperm_values
from .report import fail
from .start_up import RC_FILE, read_rc


# What each init command asks of the policy, for the domain that runs the
# file (vendor_init for a vendor partition's file, init for the system's):
# (whose type, class, permissions). "path" is the type of the path the
# command names, "parent" that of its folder; every folder above needs
# search. A class of None is the path's own: dir for a path an init file
# makes, file otherwise.
RC_COMMAND_NEEDS = {
    "mkdir": [
        ("parent", "dir", {"search", "write", "add_name"}),
        ("path", "dir", {"create", "getattr", "setattr"}),
    ],
    "chown": [("path", None, {"getattr", "setattr"})],
    "chmod": [("path", None, {"getattr", "setattr"})],
    "write": [("path", "file", {"open", "write"})],
}
# Where each command has its path: mkdir PATH, chown USER GROUP PATH,
# chmod MODE PATH, write PATH VALUE.
RC_PATH_ARGUMENT = {"mkdir": 1, "chown": 3, "chmod": 2, "write": 1}
# Under /data, init's mkdir also gives the new directory its encryption
# policy: it opens it and sends FS_IOC_GET_ENCRYPTION_POLICY and
# FS_IOC_SET_ENCRYPTION_POLICY.
DATA_MKDIR_NEEDS = ("path", "dir", {"open", "read", "ioctl"})
ENCRYPTION_IOCTLS = {0x6615, 0x6613}
# Partitions whose init files vendor_init runs.
VENDOR_PARTITIONS = ("vendor", "odm")
# Our init files and the modules that install them.
RC_FILES = {RC_FILE: "fusiond"}


def check_rc_commands(binary, contexts, modules):
    """Every command of our init files is allowed for the domain that runs it."""

    def ioctls(domain, target, tclass):
        words = granted(binary, domain, target, tclass, "--allowxperm")
        return xperm_values(words) if words else None

    for rc, module in sorted(RC_FILES.items()):
        # init_rc installs beside the module, in its partition's etc/init.
        installs = modules[module][2]["installs"] if module in modules else []
        partition = installs[0].split("/")[1] if installs else "vendor"
        domain = "vendor_init" if partition in VENDOR_PARTITIONS else "init"
        _, commands = read_rc(rc)
        made = {words[1] for _, words in commands if words[0] == "mkdir" and len(words) > 1}
        for _, words in commands:
            command = " ".join(words)
            if words[0] not in RC_COMMAND_NEEDS:
                fail(rc, f"{command!r}: this check does not know what {words[0]} asks of the policy")
                continue
            at = RC_PATH_ARGUMENT[words[0]]
            if len(words) <= at or not words[at].startswith("/"):
                fail(rc, f"{command!r}: no absolute path where {words[0]} takes it")
                continue
            path = os.path.normpath(words[at])
            parent = os.path.dirname(path)
            needs = list(RC_COMMAND_NEEDS[words[0]])
            if words[0] == "mkdir" and (path + "/").startswith("/data/"):
                needs.append(DATA_MKDIR_NEEDS)
            folder = parent
            above = []
            while folder != "/":
                folder = os.path.dirname(folder)
                above.append(folder)
            if words[0] != "mkdir":
                above.append(parent)
            needs += [(folder, "dir", {"search"}) for folder in above]
            for whose, tclass, wanted in needs:
                where = {"path": path, "parent": parent}.get(whose, whose)
                tclass = tclass or ("dir" if path in made else "file")
                target = label_of(contexts, where)
                if not target:
                    fail(rc, f"{command!r}: no file context labels {where}")
                    continue
                for perm in sorted(wanted - granted(binary, domain, target, tclass)):
                    fail(rc, f"{command!r}: {domain} may not {perm} {target}:{tclass} ({where})")
            if words[0] == "mkdir" and (path + "/").startswith("/data/"):
                target = label_of(contexts, path)
                allowed = ioctls(domain, target, "dir") if target else set()
                if allowed is None:  # no extended rules: every ioctl the ioctl permission allows
                    allowed = ENCRYPTION_IOCTLS
                for value in sorted(ENCRYPTION_IOCTLS - allowed):
                    fail(rc, f"{command!r}: {domain} may not send ioctl {value:#x} to {target}:dir ({path})")

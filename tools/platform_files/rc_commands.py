"""Our init and ueventd files as init and ueventd read them: every command
against the policy of the domain that runs it (vendor_init for a vendor
partition's file), every service, every node rule in ueventd's order."""

import fnmatch
import os
import re
import stat

from .policy import granted, label_of, xperm_values
from .report import TOP, fail
from .start_up import PLATFORM_NODES, RC_FILE, REPORT_DEVICE, UEVENTD_FILE, read_rc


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
                is_dir = where != path or path in made or tclass == "dir"
                target = label_of(contexts, where, stat.S_IFDIR if is_dir else stat.S_IFREG)
                if not target:
                    fail(rc, f"{command!r}: no file context labels {where}")
                    continue
                for perm in sorted(wanted - granted(binary, domain, target, tclass)):
                    fail(rc, f"{command!r}: {domain} may not {perm} {target}:{tclass} ({where})")
            if words[0] == "mkdir" and (path + "/").startswith("/data/"):
                target = label_of(contexts, path, stat.S_IFDIR)
                allowed = ioctls(domain, target, "dir") if target else set()
                if allowed is None:  # no extended rules: every ioctl the ioctl permission allows
                    allowed = ENCRYPTION_IOCTLS
                for value in sorted(ENCRYPTION_IOCTLS - allowed):
                    fail(rc, f"{command!r}: {domain} may not send ioctl {value:#x} to {target}:dir ({path})")


# Where the start-up choices are written down, and the rows that hold them.
START_UP_TABLE = "tools/platform_files/README.md"
# The classes the platform's init.rc starts (class_start): a service of any
# other class is never started.
KNOWN_CLASSES = {"core", "main", "late_start", "hal", "early_hal", "charger"}


def start_up_choices():
    """{row name: the words of its first code span} of the README's start-up
    table: service, user, groups and the node rules."""
    choices = {}
    with open(os.path.join(TOP, START_UP_TABLE)) as f:
        for line in f:
            cells = [c.strip() for c in line.strip().strip("|").split("|")]
            if len(cells) >= 2 and line.startswith("|"):
                spans = re.findall(r"`([^`]*)`", cells[1])
                if spans:
                    choices[cells[0].strip("`")] = spans
    return choices


def read_services(path):
    """Every service of an init file with its options: [{name, path, line,
    options: {option: (line, words)}}]."""
    services = []
    section = None
    with open(os.path.join(TOP, path)) as f:
        for number, line in enumerate(f, 1):
            words = line.split()
            if not words or words[0].startswith("#"):
                continue
            if words[0] in ("on", "service", "import"):
                section = None
                if words[0] == "service":
                    section = {"name": words[1] if len(words) > 1 else "", "line": number, "options": {}}
                    services.append(section)
            elif section is not None:
                section["options"][words[0]] = (number, words[1:])
    return services


def check_rc_services():
    """Each service of our init files as init reads it: one definition, a
    class init starts, the user and groups the README gives."""
    choices = start_up_choices()
    name, class_span = choices["service"][0], choices["service"][1].split()
    want_user = choices["user"][0].split()
    want_groups = choices["groups"][0].split()
    for rc in sorted(RC_FILES):
        services = read_services(rc)
        for extra in [s for s in services if s["name"] != name] + [s for s in services if s["name"] == name][1:]:
            fail(f"{rc}:{extra['line']}", f"service {extra['name']}: a second service definition; only {name} belongs here")
        for service in services:
            where = f"{rc}:{service['line']}"
            options = service["options"]
            if "class" not in options:
                fail(where, f"service {service['name']} has no class, so no class_start ever starts it")
            else:
                at, words = options["class"]
                if words[:1] != class_span[1:] or words[0] not in KNOWN_CLASSES:
                    fail(f"{rc}:{at}", f"service {service['name']}: class {' '.join(words)}, not {class_span[1]} "
                         f"(init starts {', '.join(sorted(KNOWN_CLASSES))})")
            at, user = options.get("user", (service["line"], []))
            if user != want_user:
                fail(f"{rc}:{at}", f"service {service['name']} runs as user {' '.join(user) or 'root (no user line)'}, "
                     f"not {' '.join(want_user)}")
            at, groups = options.get("group", (service["line"], []))
            if groups != want_groups:
                fail(f"{rc}:{at}", f"service {service['name']}: groups {' '.join(groups) or '(none)'}, "
                     f"not {' '.join(want_groups)}")


def check_ueventd():
    """The nodes as ueventd leaves them: it reads the platform's rules, then
    ours, and the last rule whose pattern matches a node gives its mode and
    owners. Each node of the README's table must end as the table says."""
    choices = start_up_choices()
    rules = [(pattern, "the platform's ueventd.rc", (mode, owner, group))
             for pattern, (mode, owner, group) in PLATFORM_NODES.items()]
    with open(os.path.join(TOP, UEVENTD_FILE)) as f:
        for number, line in enumerate(f, 1):
            words = line.split("#", 1)[0].split()
            if not words:
                continue
            if len(words) != 4 or not words[0].startswith("/dev/") or not re.fullmatch(r"0?[0-7]{3,4}", words[1]):
                fail(f"{UEVENTD_FILE}:{number}", f"'{line.strip()}' is not 'NODE MODE USER GROUP'")
                continue
            rules.append((words[0], f"{UEVENTD_FILE}:{number}", (int(words[1], 8), words[2], words[3])))
    # Each node the table names, and one node the platform's pattern makes.
    nodes = {REPORT_DEVICE: choices[REPORT_DEVICE][0].split()}
    for pattern, (mode, owner, group) in PLATFORM_NODES.items():
        nodes[pattern.replace("*", "0")] = [f"{mode:04o}", owner, group]
    for node, (mode, owner, group) in sorted(nodes.items()):
        last = None
        for pattern, where, values in rules:
            if fnmatch.fnmatchcase(node, pattern):
                last = (where, values)
        if last is None:
            fail(UEVENTD_FILE, f"no rule makes {node}")
            continue
        where, (got_mode, got_owner, got_group) = last
        if (got_mode, got_owner, got_group) != (int(mode, 8), owner, group):
            fail(where if where.startswith(UEVENTD_FILE) else UEVENTD_FILE,
                 f"{node} ends {got_mode:04o} {got_owner} {got_group} (the last rule matching it wins), "
                 f"not {mode} {owner} {group}")

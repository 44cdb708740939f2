"""Our policy folders as a user build of a version-10 device reads them: every
file in them one the build reads, and no rule a vendor daemon of a user build
may not have (permissive domains, capabilities, attributes beyond its kind,
sysfs labels wider than the files the power module writes). Each fault is
told at its file and line, also when a macro made it."""

import os
import re

from .platform_policy import POLICY_DIRS, POLICY_KINDS, our_statements
from .policy import CONTEXTS_FILES, CPUFREQ_GOVERNOR_DIRS, query
from .report import TOP, fail

# Our domains.
OUR_DOMAINS = ["fusiond", "hal_power_default"]
# The attributes a type of ours may carry: a domain is a domain; a file type
# says what kind of file it labels. Anything else (mlstrustedsubject, the
# violator attributes, a core attribute) widens what the platform lets it do.
ALLOWED_ATTRIBUTES = {
    "domain",
    "file_type",
    "data_file_type",
    "vendor_file_type",
    "exec_type",
    "dev_type",
    "fs_type",
    "sysfs_type",
}
# Classes of the process's own privileges.
CAPABILITY_CLASSES = {"capability", "capability2", "cap_userns", "cap2_userns"}
# Files of a policy folder the build reads besides the policy kinds: the
# contexts files checkfc judges, and those the vendor build also reads that
# no check here judges (refused, as a file this check does not understand).
OTHER_POLICY_FILES = set(CONTEXTS_FILES)
UNJUDGED_POLICY_FILES = {"seapp_contexts", "mac_permissions.xml", "keys.conf", "bug_map"}


def check_policy_folders():
    """Every file of our policy folders is one the device build reads: a file
    it does not read (a misnamed one, a system-side service_contexts) would
    be a rule that never takes effect."""
    kinds = [k for k in POLICY_KINDS if k != "*.te"]
    for folder in POLICY_DIRS:
        for name in sorted(os.listdir(os.path.join(TOP, folder))):
            if name.endswith(".te") or name in kinds or name in OTHER_POLICY_FILES:
                continue
            if name in UNJUDGED_POLICY_FILES:
                fail(os.path.join(folder, name), "the device build reads it, but this check does not judge it")
            else:
                fail(os.path.join(folder, name), "the device build reads no such file from a vendor policy folder")


def check_user_build(binary, conf):
    statements = our_statements(conf)
    for place, statement in statements:
        words = statement.replace(",", " , ").split()
        if words[0] == "permissive":
            fail(place, f"'{statement}': a user build refuses a permissive domain")
        elif words[0] in ("type", "typeattribute") and len(words) > 2:
            attributes = [w for w in words[2:] if w != ","]
            for attribute in attributes:
                if attribute not in ALLOWED_ATTRIBUTES:
                    fail(place, f"'{statement}': {words[1]} may not carry the attribute {attribute}")
        elif words[0] in ("allow", "allowxperm"):
            m = re.match(r"^allow\s+(\{[^}]*\}|\S+)\s+(\{[^}]*\}|\S+?)\s*:\s*(\{[^}]*\}|\S+)", statement)
            classes = set(m.group(3).strip("{} ").split()) if m else set()
            if classes & CAPABILITY_CLASSES:
                fail(place, f"'{statement}': a vendor daemon of ours holds no capability")
    # And in the policy the device loads, from wherever it came.
    permissive = query("seinfo", binary, "--permissive")
    for domain in OUR_DOMAINS:
        if re.search(rf"^\s*{re.escape(domain)}$", permissive, re.M):
            fail(", ".join(POLICY_DIRS), f"{domain} is permissive in the device's policy")
    check_genfs_contexts()


def check_genfs_contexts():
    """A genfscon labels everything under its path: ours may label only the
    governors' folders the power module writes in."""
    for folder in POLICY_DIRS:
        path = os.path.join(folder, "genfs_contexts")
        if not os.path.exists(os.path.join(TOP, path)):
            continue
        with open(os.path.join(TOP, path)) as f:
            for number, line in enumerate(f, 1):
                words = line.split("#", 1)[0].split()
                if not words:
                    continue
                if words[0] != "genfscon" or len(words) != 4:
                    fail(f"{path}:{number}", f"'{line.strip()}' is not 'genfscon FS PATH CONTEXT'")
                    continue
                labelled = os.path.normpath(words[2])
                if words[1] != "sysfs" or not any(
                    labelled == d or labelled.startswith(d + "/") for d in CPUFREQ_GOVERNOR_DIRS
                ):
                    fail(
                        f"{path}:{number}",
                        f"'{line.strip()}' labels files the power module does not write "
                        f"(only {', '.join(CPUFREQ_GOVERNOR_DIRS)} on sysfs)",
                    )

"""What a device tree adds so that the platform's power service loads
power.kestrel (the passthrough power HAL's packages, the property that
selects the module, the service's manifest entry), against the loader's
names and the platform's policy."""

import os
import stat
import re
import xml.etree.ElementTree as ElementTree

from .policy import granted, label_of, sesearch
from .report import TOP, fail


# What a device tree adds so that the platform's power service loads
# power.kestrel: its product and board makefile fragments and the manifest
# entry of the service.
POWER_PRODUCT_MK = "power/device_tree/power.mk"
POWER_BOARD_MK = "power/device_tree/BoardConfigPower.mk"
POWER_MANIFEST = "power/device_tree/manifest.xml"
# The platform's passthrough power HAL: its service and the implementation it
# loads, named <package>@<version>-service and -impl.
POWER_HAL_PACKAGE = re.compile(r"^(android\.hardware\.power)@(\d+\.\d+)-(service|impl)$")
POWER_HAL_INTERFACE = ("IPower", "default")
POWER_HEADER = "include/hardware/power.h"
# The loader names a module file <id>.<variant>.so and takes the variant from
# ro.hardware.<id> before any other property.
MODULE_VARIANT_PROPERTY = "ro.hardware."
PLATFORM_PROPERTY_CONTEXTS = "sepolicy/private/property_contexts"
PLATFORM_HWSERVICE_CONTEXTS = "sepolicy/private/hwservice_contexts"
POWER_MODULE = "power.kestrel"
# Where the loader looks, should Soong report no install of the module.
VENDOR_HW_DIR = "/vendor/lib/hw"


def read_makefile(path):
    """The assignments of a makefile fragment: {variable: [words]}. Only
    'VAR += words' and 'VAR := words' are understood; anything else is refused."""
    with open(os.path.join(TOP, path)) as f:
        text = re.sub(r"\\\n", " ", "".join(line for line in f if not line.lstrip().startswith("#")))
    values = {}
    for line in text.splitlines():
        if not line.strip():
            continue
        m = re.match(r"^([A-Z_][A-Z0-9_]*)\s*(\+=|:=)\s*(.*)$", line)
        if not m:
            fail(path, f"line {line.strip()!r} is not one this check understands")
            continue
        name, op, words = m.groups()
        values[name] = (values.get(name, []) if op == "+=" else []) + words.split()
    return values


def check_power_wiring(modules, platform):
    """The service, its manifest entry and the property that make the
    platform's power service load our module. (package, version, the module's
    installed file) for the policy check, or None."""
    product = read_makefile(POWER_PRODUCT_MK)
    board = read_makefile(POWER_BOARD_MK)
    packages = product.get("PRODUCT_PACKAGES", [])
    module = POWER_MODULE
    installs = modules[module][2]["installs"] if module in modules else []
    module_file = next((p for p in installs if p.endswith(".so")), os.path.join(VENDOR_HW_DIR, module + ".so"))
    if module not in packages:
        fail(POWER_PRODUCT_MK, f"PRODUCT_PACKAGES lacks {module}")
    hal = {}
    for package in packages:
        m = POWER_HAL_PACKAGE.match(package)
        if m:
            hal[m.group(3)] = (m.group(1), m.group(2))
    if set(hal) != {"service", "impl"} or hal["service"] != hal["impl"]:
        fail(
            POWER_PRODUCT_MK,
            f"PRODUCT_PACKAGES wants the power HAL's -service and -impl of one version, not {sorted(hal.items())}",
        )
        return None
    package, version = hal["service"]

    # The property that selects our module.
    hw_id = None
    if platform is not None:
        with open(os.path.join(platform, POWER_HEADER)) as f:
            m = re.search(r'#define\s+POWER_HARDWARE_MODULE_ID\s+"([^"]+)"', f.read())
        hw_id = m.group(1) if m else None
        if hw_id is None:
            fail(os.path.join(platform, POWER_HEADER), "no POWER_HARDWARE_MODULE_ID")
    if hw_id is not None:
        prop = MODULE_VARIANT_PROPERTY + hw_id
        settings = dict(w.split("=", 1) for w in product.get("PRODUCT_PROPERTY_OVERRIDES", []) if "=" in w)
        variant = settings.get(prop)
        if variant is None:
            fail(POWER_PRODUCT_MK, f"PRODUCT_PROPERTY_OVERRIDES does not set {prop}, so the loader does not pick {module}")
        elif f"{hw_id}.{variant}.so" != os.path.basename(module_file):
            fail(POWER_PRODUCT_MK, f"{prop}={variant} makes the loader open {hw_id}.{variant}.so, but the module is {module}")

    manifests = board.get("DEVICE_MANIFEST_FILE", [])
    if not any(w.endswith("/" + os.path.basename(POWER_MANIFEST)) for w in manifests):
        fail(POWER_BOARD_MK, f"DEVICE_MANIFEST_FILE does not take {os.path.basename(POWER_MANIFEST)}")
    policy_dirs = board.get("BOARD_VENDOR_SEPOLICY_DIRS", [])
    if not any(w.endswith("/../sepolicy") or w.endswith("power/sepolicy") for w in policy_dirs):
        fail(POWER_BOARD_MK, "BOARD_VENDOR_SEPOLICY_DIRS does not take power/sepolicy")

    # The manifest entry: the service's package, version and interface over
    # hwbinder (a separate service process, not a library in its clients).
    try:
        root = ElementTree.parse(os.path.join(TOP, POWER_MANIFEST)).getroot()
    except ElementTree.ParseError as e:
        fail(POWER_MANIFEST, f"not well-formed XML: {e}")
        return package, version, module_file
    if root.tag != "manifest" or root.get("type") != "device" or not root.get("version"):
        fail(POWER_MANIFEST, "not a device manifest (<manifest version=... type=\"device\">)")
    hals = [h for h in root.findall("hal") if h.findtext("name") == package]
    if len(hals) != 1:
        fail(POWER_MANIFEST, f"wants one <hal> named {package}, has {len(hals)}")
        return package, version, module_file
    entry = hals[0]
    found = {
        "format": entry.get("format"),
        "transport": entry.findtext("transport"),
        "version": entry.findtext("version"),
        "interface": (entry.findtext("interface/name"), entry.findtext("interface/instance")),
    }
    wanted = {"format": "hidl", "transport": "hwbinder", "version": version, "interface": POWER_HAL_INTERFACE}
    for key in wanted:
        if found[key] != wanted[key]:
            fail(POWER_MANIFEST, f"{package}: {key} {found[key]}, but {package}@{version}-service serves {wanted[key]}")
    return package, version, module_file


def check_power_service_policy(binary, contexts, platform, package, version, module_file):
    """The platform's policy runs the service in hal_power_default, lets it
    register its interface, read the property and load our module."""
    where = "power/sepolicy/hal_power_default.te"
    service = f"/vendor/bin/hw/{package}@{version}-service"
    if label_of(contexts, service, stat.S_IFREG) != "hal_power_default_exec":
        fail(POWER_PRODUCT_MK, f"{service} is not labelled hal_power_default_exec by the platform's file contexts")
    with open(os.path.join(platform, PLATFORM_HWSERVICE_CONTEXTS)) as f:
        hwservice = {l.split()[0]: l.split()[1].split(":")[2] for l in f if len(l.split()) == 2}
    hw_type = hwservice.get(f"{package}::{POWER_HAL_INTERFACE[0]}")
    if hw_type is None:
        fail(POWER_MANIFEST, f"the platform knows no hwservice {package}::{POWER_HAL_INTERFACE[0]}")
    needs = [("hal_power_default_exec", "file", {"entrypoint"})]
    if hw_type:
        needs.append((hw_type, "hwservice_manager", {"add"}))
    with open(os.path.join(platform, PLATFORM_PROPERTY_CONTEXTS)) as f:
        prefixes = [l.split()[:2] for l in f if not l.lstrip().startswith("#") and len(l.split()) >= 2]
    prop = MODULE_VARIANT_PROPERTY + "power"
    matching = [(len(p), c.split(":")[2]) for p, c in prefixes if prop.startswith(p) or p == prop]
    if matching:
        needs.append((max(matching)[1], "file", {"open", "read"}))
    needs.append((label_of(contexts, module_file, stat.S_IFREG), "file", {"open", "read", "map", "execute"}))
    needs.append((label_of(contexts, os.path.dirname(module_file), stat.S_IFDIR), "dir", {"search"}))
    for target, tclass, perms in needs:
        have = granted(binary, "hal_power_default", target, tclass)
        for perm in sorted(perms - have):
            fail(where, f"hal_power_default may not {perm} {target}:{tclass}")
    transitions = sesearch(binary, "-T", "-s", "init", "-t", "hal_power_default_exec", "-c", "process")
    if not any(rule[4] == {"hal_power_default"} for rule in transitions):
        fail(where, "init does not enter hal_power_default when it runs the power service")

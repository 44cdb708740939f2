"""The platform C library's symbol maps (libc.map.txt, libm.map.txt,
libdl.map.txt): which symbols a program built for one API level and machine
finds on the device, read the way the platform's stub generator reads them,
and stub libraries that export exactly those symbols for the link."""

import os
import re

# The maps, relative to the platform's bionic folder, and the library each
# describes.
MAPS = {
    "libc": "libc/libc.map.txt",
    "libm": "libm/libm.map.txt",
    "libdl": "libdl/libdl.map.txt",
}
# The platform's names of its releases, as the maps use them for API levels.
API_CODENAMES = {
    "G": 9, "I": 14, "J": 16, "J-MR1": 17, "J-MR2": 18, "K": 19, "L": 21, "L-MR1": 22,
    "M": 23, "N": 24, "N-MR1": 25, "O": 26, "O-MR1": 27, "P": 28, "Q": 29,
}
# The machines a map's tags name; a symbol tagged with some of them exists on
# those only.
MAP_ARCHES = {"arm", "arm64", "mips", "mips64", "x86", "x86_64"}
# Version blocks a program outside the platform never links against.
PRIVATE_VERSION = re.compile(r"_(PRIVATE|PLATFORM)$")
# Tags that keep a symbol or block from programs outside the platform (the
# LL-NDK a vendor module links against leaves them out, as the NDK does).
HIDDEN_TAGS = {"platform-only", "apex", "vndk", "llndk"}
# Tags this reader knows besides introduced* and the machines; anything else
# in a map is refused.
KNOWN_TAGS = {"var", "weak"} | HIDDEN_TAGS
# Tags the platform's own maps carry that say nothing about availability.
NEUTRAL_TAG = re.compile(r"^versioned=\d+$")


class MapError(Exception):
    pass


def api_level(value, where):
    if value.isdigit():
        return int(value)
    if value in API_CODENAMES:
        return API_CODENAMES[value]
    if value == "future":
        return 10**6
    raise MapError(f"{where}: API level {value!r} is not one this reader knows")


def parse_tags(comment, where):
    tags = comment.split()
    # The platform's libc map misspells x86_64 once.
    tags = ["introduced-x86_64=" + t.split("=", 1)[1] if t.startswith("introduced-x64_64=") else t
            for t in tags]
    for tag in tags:
        if (tag in MAP_ARCHES or tag in KNOWN_TAGS or NEUTRAL_TAG.match(tag)
                or re.match(r"^introduced(-\w+)?=", tag)):
            continue
        raise MapError(f"{where}: tag {tag!r} is not one this reader knows")
    return tags


def availability(tags, arch, where):
    """None when the tags make the symbol available at every level on arch,
    else (introduced level or None, reason when it is never available)."""
    arches = MAP_ARCHES & set(tags)
    if arches and arch not in arches:
        return "only on " + ", ".join(sorted(arches))
    hidden = HIDDEN_TAGS & set(tags)
    if hidden:
        return "kept for the platform itself (" + ", ".join(sorted(hidden)) + ")"
    # The symbol's own tags follow its block's; the last word wins, and a
    # machine's own introduced-<arch>= beats the plain introduced=.
    level = None
    for tag in tags:
        if tag.startswith("introduced="):
            level = api_level(tag.split("=", 1)[1], where)
    for tag in tags:
        if tag.startswith(f"introduced-{arch}="):
            level = api_level(tag.split("=", 1)[1], where)
    return level


class SymbolMaps:
    """{symbol: (library, introduced level, reason it is absent or None, is
    a variable)} for one machine, from the three maps."""

    def __init__(self, bionic_dir, arch):
        self.arch = arch
        self.symbols = {}
        for library, rel in MAPS.items():
            path = os.path.join(bionic_dir, rel)
            with open(path, encoding="utf-8") as f:
                self._read(library, rel, f.read())

    def _read(self, library, rel, text):
        block = None
        block_tags = []
        for number, raw in enumerate(text.splitlines(), 1):
            where = f"{rel}:{number}"
            code, _, comment = raw.partition("#")
            code = code.strip()
            if not code:
                continue
            m = re.match(r"^(\w+)\s*\{$", code)
            if m:
                block = m.group(1)
                block_tags = parse_tags(comment, where)
                continue
            if re.match(r"^\}\s*\w*\s*;$", code):
                block = None
                continue
            if code in ("global:", "local:", "*;"):
                continue
            m = re.match(r"^([A-Za-z_][\w.$]*)\s*;$", code)
            if not m or block is None:
                raise MapError(f"{where}: cannot read {raw.strip()!r}")
            name = m.group(1)
            tags = parse_tags(comment, where)
            reason = None
            if PRIVATE_VERSION.search(block):
                reason = f"in {block}, kept for the platform itself"
            found = availability(block_tags + tags, self.arch, where)
            if isinstance(found, str):
                reason = reason or found
                level = None
            else:
                level = found or 0
            # A symbol listed twice (a block per machine) counts where it is available.
            old = self.symbols.get(name)
            if old is None or (old[2] is not None and reason is None):
                self.symbols[name] = (library, level, reason, "var" in tags)

    def why_missing(self, name, api):
        """None when name is on the device at api, else why not."""
        entry = self.symbols.get(name)
        if entry is None:
            return "absent from bionic's libc, libm and libdl maps"
        library, level, reason, _ = entry
        if reason is not None:
            return f"{library}: {reason}"
        if level > api:
            return f"{library}: introduced at API {level}, after {api}"
        return None

    def available(self, library, api):
        """[(name, is variable)] of library that a program at api finds."""
        return sorted(
            (name, var)
            for name, (lib, level, reason, var) in self.symbols.items()
            if lib == library and reason is None and level <= api
        )


def stub_source(maps, library, api):
    """C source of a stub library exporting what library has at api, as the
    platform's build links programs against."""
    lines = [f"/* {library} as a program at API {api} on {maps.arch} links against it. */"]
    for name, var in maps.available(library, api):
        lines.append(f"int {name} = 0;" if var else f"void {name}(void) {{}}")
    return "\n".join(lines) + "\n"

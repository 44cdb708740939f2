"""Compiled objects kept between device builds of trees that differ in a few
files (the planted-fault copies): an object is reused when its command, with
the tree's own path taken out, and the contents of every file it read are
the same. Entries are written whole and renamed into place, so builds running
at once may share one cache."""

import hashlib
import json
import os
import shutil
import tempfile

TREE_MARK = "@top"


def _digest(path):
    h = hashlib.sha256()
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(1 << 16), b""):
            h.update(block)
    return h.hexdigest()


class ObjectCache:
    def __init__(self, directory, top):
        self.directory = directory
        self.top = top.rstrip("/") + "/"
        self._outside = {}
        os.makedirs(directory, exist_ok=True)

    def portable(self, path):
        """A path with the tree's own folder replaced by a mark."""
        return TREE_MARK + "/" + path[len(self.top):] if path.startswith(self.top) else path

    def local(self, path):
        return self.top + path[len(TREE_MARK) + 1:] if path.startswith(TREE_MARK + "/") else path

    def _stamp(self, portable_path):
        """What a dependency is judged by: its contents inside the tree; its
        size and time outside it (the platform's and the compiler's files,
        which no case changes)."""
        path = self.local(portable_path)
        if not os.path.exists(path):
            return None
        if portable_path.startswith(TREE_MARK):
            return _digest(path)
        if path not in self._outside:
            st = os.stat(path)
            self._outside[path] = f"{st.st_size}:{st.st_mtime_ns}"
        return self._outside[path]

    def _key_dir(self, command):
        # The compiler itself is part of the command: another build of it is
        # another key.
        compiler = shutil.which(command[0])
        portable = [self._stamp(os.path.realpath(compiler)) if compiler else command[0]]
        portable += [a.replace(self.top, TREE_MARK + "/") for a in command]
        key = hashlib.sha256(json.dumps(portable).encode()).hexdigest()
        return os.path.join(self.directory, key[:2], key)

    def fetch(self, command, obj):
        """The portable dependency list when obj was restored, else None."""
        key_dir = self._key_dir(command)
        if not os.path.isdir(key_dir):
            return None
        for variant in sorted(os.listdir(key_dir)):
            if variant.startswith("."):
                continue
            try:
                with open(os.path.join(key_dir, variant, "deps.json")) as f:
                    deps = json.load(f)
            except (OSError, ValueError):
                continue
            if all(self._stamp(path) == stamp for path, stamp in deps):
                shutil.copyfile(os.path.join(key_dir, variant, "object.o"), obj)
                return [path for path, _ in deps]
        return None

    def store(self, command, obj, deps):
        """Keeps obj, compiled by command from the files deps (local paths)."""
        portable = [self.portable(os.path.normpath(d)) for d in deps]
        stamped = [(p, self._stamp(p)) for p in portable]
        variant = hashlib.sha256(json.dumps(stamped).encode()).hexdigest()[:16]
        key_dir = self._key_dir(command)
        os.makedirs(key_dir, exist_ok=True)
        final = os.path.join(key_dir, variant)
        if os.path.isdir(final):
            return
        staging = tempfile.mkdtemp(dir=key_dir, prefix=".new-")
        shutil.copyfile(obj, os.path.join(staging, "object.o"))
        with open(os.path.join(staging, "deps.json"), "w") as f:
            json.dump(stamped, f)
        try:
            os.rename(staging, final)
        except OSError:  # another build stored the same variant first
            shutil.rmtree(staging, ignore_errors=True)


def read_depfile(path):
    """The files a compiler's make-style dependency file lists."""
    with open(path) as f:
        text = f.read().replace("\\\n", " ")
    _, _, rest = text.partition(": ")
    files = []
    token = ""
    for part in rest.split(" "):
        if part.endswith("\\"):  # an escaped space inside a name
            token += part[:-1] + " "
            continue
        token += part
        if token.strip():
            files.append(token.strip())
        token = ""
    return files

"""A reader of the subset of the Blueprint language our Android.bp files use,
for the device build: the modules, their properties, and the include folders
each module's sources see."""

import json
import os
import re


class BlueprintError(Exception):
    pass


class Blueprint:
    """The subset of the Blueprint language our files use: modules whose
    properties are strings, booleans, integers, lists and maps. Anything else
    (variables, '+', selects) is refused, so nothing is silently misread."""

    TOKEN = re.compile(
        r'\s+|//[^\n]*|/\*.*?\*/|(?P<str>"(?:[^"\\\n]|\\.)*")|(?P<int>-?\d+)'
        r"|(?P<ident>[A-Za-z_][A-Za-z0-9_]*)|(?P<punct>[{}\[\]:,=+()])",
        re.S,
    )

    def __init__(self, path, text):
        self.path = path
        self.tokens = []
        pos = 0
        while pos < len(text):
            m = self.TOKEN.match(text, pos)
            if not m:
                raise BlueprintError(f"line {text.count(chr(10), 0, pos) + 1}: cannot read {text[pos]!r}")
            line = text.count("\n", 0, pos) + 1
            for kind in ("str", "int", "ident", "punct"):
                if m.group(kind) is not None:
                    self.tokens.append((kind, m.group(kind), line))
            pos = m.end()
        self.pos = 0

    def peek(self):
        return self.tokens[self.pos] if self.pos < len(self.tokens) else ("eof", "", 0)

    def take(self, kind=None, value=None):
        tok = self.peek()
        if (kind and tok[0] != kind) or (value and tok[1] != value):
            want = value or kind
            raise BlueprintError(f"line {tok[2]}: expected {want}, found {tok[1] or 'end of file'!r}")
        self.pos += 1
        return tok

    def modules(self):
        found = []
        while self.peek()[0] != "eof":
            kind, name, line = self.take("ident")
            if self.peek()[1] != "{":
                raise BlueprintError(f"line {line}: only module definitions are understood, not {name!r}")
            found.append((name, self.value(), line))
        return found

    def value(self):
        kind, text, line = self.peek()
        if kind == "str":
            self.pos += 1
            result = json.loads(text)
        elif kind == "int":
            self.pos += 1
            result = int(text)
        elif kind == "ident" and text in ("true", "false"):
            self.pos += 1
            result = text == "true"
        elif text == "[":
            self.pos += 1
            result = []
            while self.peek()[1] != "]":
                result.append(self.value())
                if self.peek()[1] != "]":
                    self.take("punct", ",")
            self.take("punct", "]")
        elif text == "{":
            self.pos += 1
            result = {}
            while self.peek()[1] != "}":
                _, key, key_line = self.take("ident")
                self.take("punct", ":")
                if key in result:
                    raise BlueprintError(f"line {key_line}: property {key!r} given twice")
                result[key] = self.value()
                if self.peek()[1] != "}":
                    self.take("punct", ",")
            self.take("punct", "}")
        else:
            raise BlueprintError(f"line {line}: value {text!r} is not understood here")
        if self.peek()[1] == "+":
            raise BlueprintError(f"line {self.peek()[2]}: '+' is not understood here")
        return result


def find_blueprint_files(top):
    """Every Android.bp of the tree, build trees and hidden folders left out."""
    found = []
    for root, dirs, files in os.walk(top):
        rel = os.path.relpath(root, top)
        dirs[:] = [
            d
            for d in dirs
            if not d.startswith(".") and not (rel == "." and (d == "build" or d.startswith("build-")))
        ]
        if "Android.bp" in files:
            found.append(os.path.normpath(os.path.join(rel, "Android.bp")))
    return found


def read_modules(top, paths, fail):
    """{name: (path, type, properties)} of every module; problems go to
    fail(path, message)."""
    modules = {}
    for path in paths:
        full = os.path.join(top, path)
        if not os.path.exists(full):
            continue
        try:
            with open(full, encoding="utf-8") as f:
                found = Blueprint(path, f.read()).modules()
        except BlueprintError as e:
            fail(path, str(e))
            continue
        for mtype, props, line in found:
            name = props.get("name")
            if not isinstance(name, str):
                fail(path, f"line {line}: {mtype} without a name")
            elif name in modules:
                fail(path, f"line {line}: module {name!r} is also defined in {modules[name][0]}")
            else:
                modules[name] = (path, mtype, props)
    return modules


def module_include_dirs(name, modules, seen=None):
    """Folders a module's sources see: its own, its exported ones and those
    its libraries export."""
    path, _, props = modules[name]
    own = os.path.dirname(path)
    dirs = {os.path.normpath(os.path.join(own, d)) for d in props.get("export_include_dirs", [])}
    for dep in props.get("header_libs", []) + props.get("static_libs", []) + props.get("shared_libs", []):
        if dep in modules and dep != name:
            dep_path, _, dep_props = modules[dep]
            dep_dir = os.path.dirname(dep_path)
            dirs |= {
                os.path.normpath(os.path.join(dep_dir, d)) for d in dep_props.get("export_include_dirs", [])
            }
    return dirs | {own or "."}

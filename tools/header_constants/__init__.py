"""Reads named constants from the C++ headers that are their one home, for the
Python tools that cannot include them: integer and string `constexpr`
constants and object-like `#define`s, with `#ifdef`/`#ifndef`/`#else`
decided by the macros the caller names as defined. Anything else a wanted
name is given (an expression, a cast, a macro it does not know, a definition
under `#if`, a second definition) is refused with a HeaderError naming the
header, the line and the name."""

import os
import re

TOP = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))

# The homes of the daemon's settings that the Python tools need.
CALIBRATION_HEADER = "daemon/data_files.h"
CALIBRATION_DEFAULT_NAMES = (
    "CALIBRATION_DEFAULT_X",
    "CALIBRATION_DEFAULT_Y",
    "CALIBRATION_DEFAULT_Z",
    "CALIBRATION_DEFAULT_LEVEL",
)
DATA_PATHS_HEADER = "daemon/data_paths.h"
REPORT_HEADER = "daemon/sensor_report.h"

INTEGER_RANGES = {
    "int8_t": (-(2**7), 2**7 - 1),
    "int16_t": (-(2**15), 2**15 - 1),
    "int32_t": (-(2**31), 2**31 - 1),
    "int64_t": (-(2**63), 2**63 - 1),
    "uint8_t": (0, 2**8 - 1),
    "uint16_t": (0, 2**16 - 1),
    "uint32_t": (0, 2**32 - 1),
    "uint64_t": (0, 2**64 - 1),
    "int": (-(2**31), 2**31 - 1),
    "long": (-(2**63), 2**63 - 1),
    "size_t": (0, 2**64 - 1),
}
IDENT = r"[A-Za-z_]\w*"
INTEGER = re.compile(r"^(-?)(0|[1-9][0-9]*)$")
STRING = re.compile(r'^"((?:[^"\\]|\\[\\"])*)"')
CONSTEXPR_INT = re.compile(rf"^(?:static\s+)?constexpr\s+(\w+)\s+({IDENT})\s*=\s*(.*);$")
CONSTEXPR_STRING = re.compile(rf"^(?:static\s+)?constexpr\s+char\s+({IDENT})\s*\[\s*\]\s*=\s*(.*);$")
DEFINE = re.compile(rf"^#\s*define\s+({IDENT})(\(?)\s*(.*)$")
CONDITIONAL = re.compile(rf"^#\s*(ifdef|ifndef)\s+({IDENT})\s*$")


class HeaderError(ValueError):
    pass


def _strip_comments(text):
    """The text with // and /* */ comments blanked (line breaks kept), string
    literals left whole."""
    out = []
    i = 0
    while i < len(text):
        if text.startswith("//", i):
            while i < len(text) and text[i] != "\n":
                i += 1
        elif text.startswith("/*", i):
            end = text.find("*/", i + 2)
            if end < 0:
                raise HeaderError("a comment that does not end")
            out.append("\n" * text.count("\n", i, end))
            i = end + 2
        elif text[i] == '"':
            m = STRING.match(text[i:])
            if not m:
                raise HeaderError("a string literal that does not end")
            out.append(m.group(0))
            i += len(m.group(0))
        else:
            out.append(text[i])
            i += 1
    return "".join(out)


def _statements(text):
    """(line number, statement): preprocessor lines whole, anything else
    gathered up to its ';' (or a line of braces and the like, left alone)."""
    pending, start = [], 0
    for number, line in enumerate(text.split("\n"), 1):
        line = line.strip()
        if not line:
            continue
        if line.startswith("#") and not pending:
            yield number, line
            continue
        if not pending:
            start = number
        pending.append(line)
        if line.endswith((";", "{", "}")):
            yield start, " ".join(pending)
            pending = []
    if pending:
        yield start, " ".join(pending)


def _string_value(expression, macros):
    """The value of adjacent string literals and macros that are strings, or
    None when the expression is anything else."""
    rest, value = expression.strip(), ""
    if not rest:
        return None
    while rest:
        m = STRING.match(rest)
        if m:
            value += m.group(1).replace('\\"', '"').replace("\\\\", "\\")
        else:
            m = re.match(IDENT, rest)
            if not m or not isinstance(macros.get(m.group(0)), str):
                return None
            value += macros[m.group(0)]
        rest = rest[len(m.group(0)) :].lstrip()
    return value


def _value(expression, macros):
    expression = expression.strip()
    m = INTEGER.match(expression)
    if m:
        return int(expression)
    return _string_value(expression, macros)


def read_constants(header, names, defined=()):
    """{name: value} for each of names in header (a path under the checkout,
    or absolute); ints for integer constants, strs for strings. defined: the
    macros to take as defined in #ifdef and #ifndef (all others are not)."""
    path = header if os.path.isabs(header) else os.path.join(TOP, header)
    with open(path) as f:
        try:
            text = _strip_comments(f.read())
        except HeaderError as e:
            raise HeaderError(f"{header}: {e}") from None
    macros = {name: "" for name in defined}
    found = {}
    # Each open conditional: (whether its branch holds, whether this reader
    # could decide that); a line counts where every open branch holds.
    stack = []

    def take(number, name, value, why):
        if name not in names:
            return
        where = f"{header}:{number}: {name}"
        if not all(known for _, known in stack):
            raise HeaderError(f"{where}: defined under a condition this reader does not decide")
        if name in found:
            raise HeaderError(f"{where}: defined a second time")
        if value is None:
            raise HeaderError(f"{where}: {why}")
        found[name] = value

    for number, statement in _statements(text):
        if statement.startswith("#"):
            directive = re.match(r"^#\s*(\w*)", statement).group(1)
            m = CONDITIONAL.match(statement)
            if m:
                stack.append(((m.group(2) in macros) == (m.group(1) == "ifdef"), True))
            elif directive == "if":
                stack.append((False, False))
            elif directive == "elif":
                if not stack:
                    raise HeaderError(f"{header}:{number}: #elif without #if")
                stack[-1] = (False, False)
            elif directive == "undef":
                take(number, statement.split()[-1], None, "is undefined here")
            elif directive == "else":
                if not stack:
                    raise HeaderError(f"{header}:{number}: #else without #if")
                holds, known = stack.pop()
                stack.append((known and not holds, known))
            elif directive == "endif":
                if not stack:
                    raise HeaderError(f"{header}:{number}: #endif without #if")
                stack.pop()
            elif directive == "define":
                m = DEFINE.match(statement)
                if not m:
                    raise HeaderError(f"{header}:{number}: a #define this reader does not understand")
                if not all(a for a, _ in stack):
                    if all(known for _, known in stack):
                        continue
                    take(number, m.group(1), None, "")
                    continue
                if m.group(2):  # a function-like macro
                    take(number, m.group(1), None, "is a function-like macro")
                    continue
                value = _value(m.group(3), macros)
                macros[m.group(1)] = value
                take(number, m.group(1), value, f"is {m.group(3)!r}, not a number or string literals")
            continue
        active = all(a for a, _ in stack)
        if not active and all(known for _, known in stack):
            continue
        m = CONSTEXPR_STRING.match(statement)
        if m:
            value = _string_value(m.group(2), macros) if active else None
            take(number, m.group(1), value, f"is {m.group(2)!r}, not string literals and string macros")
            continue
        m = CONSTEXPR_INT.match(statement)
        if m:
            ctype, name, expression = m.groups()
            if ctype not in INTEGER_RANGES:
                take(number, name, None, f"has the type {ctype}, not one this reader knows")
                continue
            value = INTEGER.match(expression.strip()) and int(expression)
            if value is None or value is False:
                take(number, name, None, f"is {expression!r}, not an integer literal")
                continue
            low, high = INTEGER_RANGES[ctype]
            if not low <= value <= high:
                take(number, name, None, f"{value} does not fit {ctype}")
                continue
            take(number, name, value, "")
    if stack:
        raise HeaderError(f"{header}: an #if that does not end")
    missing = [name for name in names if name not in found]
    if missing:
        raise HeaderError(f"{header}: defines no {', '.join(missing)}")
    return found


def calibration_defaults():
    """(x, y, z, level): what fusiond uses and writes back when the
    calibration file yields nothing."""
    values = read_constants(CALIBRATION_HEADER, CALIBRATION_DEFAULT_NAMES)
    return tuple(values[name] for name in CALIBRATION_DEFAULT_NAMES)

"""Exact arithmetic judged on what the compiler emitted: no fused
multiply-add in an object, whatever flag or pragma let the compiler form it.
A fused operation rounds once where the source rounds twice, so its result
differs from the host's in the last bit."""

import re
import subprocess

# Fused multiply-add and its relatives, per machine, as the disassembler
# spells them. ARMv7 (VFPv4 and NEON): vfma, vfms, vfnma, vfnms on s, d and q
# registers (and vfmal/vfmsl of the half-precision extension). x86-64: the
# FMA3 and FMA4 forms and AVX-512's, vfmadd132ss ... vfnmsub231pd, vfmaddsub,
# vfmsubadd, vfmaddss. VMLA/VMLS and their negated forms are not here: they
# round the product before adding, exactly as the separate operations do.
FUSED = {
    "arm": re.compile(r"^vfn?m[as]l?(\.|$)"),
    "x86-64": re.compile(r"^v?f(n?m(add|sub)|maddsub|msubadd)\w*$"),
}
FUNCTION_LINE = re.compile(r"^[0-9a-f]+ <(.+)>:$")
INSTRUCTION_LINE = re.compile(r"^\s*[0-9a-f]+:\s+(\S+)\s*(.*)$")


FILE_LINE = re.compile(r"^(.+):\s+file format \S+$")
# Objects per disassembler run: one process for many objects.
BATCH = 64


def fused_instructions(objects, family):
    """{object: [(function, instruction)]} of every fused operation in the
    objects; raises RuntimeError when one cannot be disassembled."""
    pattern = FUSED[family]
    found = {obj: [] for obj in objects}
    for start in range(0, len(objects), BATCH):
        batch = objects[start : start + BATCH]
        result = subprocess.run(
            ["llvm-objdump", "-d", "-C", "--no-show-raw-insn"] + batch, capture_output=True, text=True
        )
        if result.returncode != 0:
            raise RuntimeError(result.stderr.strip())
        current = None
        function = "?"
        for line in result.stdout.splitlines():
            m = FILE_LINE.match(line)
            if m and m.group(1) in found:
                current, function = m.group(1), "?"
                continue
            m = FUNCTION_LINE.match(line)
            if m:
                function = m.group(1)
                continue
            m = INSTRUCTION_LINE.match(line)
            if m and current is not None and pattern.match(m.group(1)):
                found[current].append((function, f"{m.group(1)} {m.group(2)}".strip()))
        if any(obj not in result.stdout for obj in batch):
            raise RuntimeError("the disassembler skipped an object")
    return found


def describe(found, limit=6):
    """The findings of one object as lines, at most limit of them."""
    lines = [f"in {function}: {instruction}" for function, instruction in found[:limit]]
    if len(found) > limit:
        lines.append(f"... {len(found) - limit} more")
    return lines

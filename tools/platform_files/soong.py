"""The build files evaluated by Soong, the platform's own build system
(tools/soong_check): its findings, and what each module builds."""

import json
import os

from .report import TOP, fail, run


# Soong and Blueprint from Debian, built in GOPATH mode (their packaged
# go.mod files name folders that do not exist), offline.
GOPATH = "/usr/share/gocode"
SOONG_CHECK = "tools/soong_check"


def soong_modules(facts, build_dir):
    """Builds and runs the Soong check (tools/soong_check); what each module
    builds, as {name: (build file, type, report)}, or None if it failed."""
    env = {
        "PATH": os.environ.get("PATH", "/usr/bin:/bin"),
        "HOME": build_dir,
        "GO111MODULE": "off",
        "GOPATH": GOPATH,
        "GOFLAGS": "",
        "GOCACHE": os.environ.get("GOCACHE") or os.path.join(build_dir, "go-cache"),
        "GOPROXY": "off",
        "CGO_ENABLED": "0",
    }
    binary = os.path.join(build_dir, "soong_check")
    result = run(["go", "build", "-o", binary, "./" + SOONG_CHECK], env=env)
    if result.returncode != 0:
        fail(SOONG_CHECK, "does not build:\n" + (result.stderr + result.stdout).strip())
        return None
    facts_file = os.path.join(build_dir, "cmake-facts.json")
    with open(facts_file, "w") as f:
        json.dump(facts, f, indent=2)
    report = os.path.join(build_dir, "soong-modules.json")
    result = run(
        [binary, "-top", TOP, "-facts", facts_file, "-build", os.path.join(build_dir, "soong"), "-modules", report]
    )
    # A finding is a "FAIL " line and the lines that continue it (Soong's
    # "previous definition here" and the like).
    findings = []
    for line in result.stdout.splitlines():
        if line.startswith("FAIL "):
            findings.append(line[len("FAIL ") :])
        elif findings and line.startswith((" ", "\t")):
            findings[-1] += "\n" + line
    for finding in findings:
        where, _, message = finding.partition(": ")
        fail(where, message)
    if result.returncode != 0:
        if not findings:
            fail(SOONG_CHECK, f"failed (status {result.returncode}):\n" + (result.stderr + result.stdout).strip())
        return None
    print(result.stdout.strip())
    with open(report) as f:
        built = json.load(f)
    return {name: (m["file"], m["type"], m) for name, m in built.items()}

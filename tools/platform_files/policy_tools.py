"""The platform's own policy tools of this release (checkpolicy, secilc,
version_policy, checkfc, and the policy tests' helper library), built from
its sources in the platform's folder into
a folder of the build tree, as its Android.bp files list them. A build is kept
under a name made from its sources and flags, so a rerun, and every planted
case of a run, reuses it."""

import concurrent.futures
import hashlib
import os
import shutil
import subprocess

# Where the sources lie in the platform's folder.
SELINUX = "selinux"
SEPOLICY_TOOLS = os.path.join("sepolicy", "tools")
# The sources of each piece, from the pieces' Android.bp files (host build).
LIBSEPOL_SOURCES = [
    "src/" + name + ".c"
    for name in (
        "assertion avrule_block avtab boolean_record booleans conditional constraint context "
        "context_record debug ebitmap expand genbools genusers handle hashtab hierarchy "
        "iface_record interfaces kernel_to_cil kernel_to_common kernel_to_conf link mls module "
        "module_to_cil node_record nodes polcaps policydb policydb_convert policydb_public "
        "port_record ports roles services sidtab symtab user_record users util write"
    ).split()
] + [
    "cil/src/" + name + ".c"
    for name in (
        "android cil_binary cil_build_ast cil cil_copy_ast cil_find cil_fqn cil_list cil_log "
        "cil_mem cil_parser cil_policy cil_post cil_reset_ast cil_resolve_ast cil_stack "
        "cil_strpool cil_symtab cil_tree cil_verify cil_write_ast"
    ).split()
]
LIBSEPOL_LEXER = "cil/src/cil_lexer.l"
LIBSELINUX_SOURCES = [
    "src/" + name + ".c"
    for name in (
        "booleans callbacks freecon label_backends_android label label_support matchpathcon "
        "sestatus setrans_client sha1 label_file regex android/android_host avc avc_internal "
        "avc_sidtab compute_av compute_create compute_member context deny_unknown enabled "
        "fgetfilecon getenforce getfilecon get_initial_context init lgetfilecon load_policy "
        "lsetfilecon mapping procattr reject_unknown setenforce setexecfilecon setfilecon stringrep"
    ).split()
]
LIBSELINUX_DEFINES = [
    "-DNO_PERSISTENTLY_STORED_PATTERNS",
    "-DDISABLE_SETRANS",
    "-DDISABLE_BOOL",
    "-D_GNU_SOURCE",
    "-DNO_MEDIA_BACKEND",
    "-DNO_X_BACKEND",
    "-DNO_DB_BACKEND",
    "-DBUILD_HOST",
    "-DUSE_PCRE2",
    "-DPCRE2_CODE_UNIT_WIDTH=8",
]
CHECKPOLICY_SOURCES = ["queue.c", "module_compiler.c", "parse_util.c", "policy_define.c", "checkpolicy.c"]
# The sources predate gcc 10, which no longer merges tentative definitions;
# warnings are the platform's business, not ours.
# (-fPIC: libsepol also goes into the tests' helper library.)
CFLAGS = ["-O1", "-fPIC", "-fcommon", "-w", "-D_GNU_SOURCE"]
TOOLS = ["checkpolicy", "secilc", "version_policy", "checkfc"]
POLICY_TESTS = os.path.join("sepolicy", "tests")
WRAP_LIBRARY = "libsepolwrap.so"
# Where Debian puts the platform's base library headers (android-libbase-dev).
ANDROID_BASE_HEADERS = "/usr/include/android"
# Parallel compiles of the tools' sources.
COMPILE_JOBS = max(1, len(os.sched_getaffinity(0)))


class ToolBuildError(Exception):
    pass


def _run(args, cwd=None):
    result = subprocess.run(args, cwd=cwd, capture_output=True, text=True)
    if result.returncode != 0:
        raise ToolBuildError(f"{' '.join(args)}:\n{(result.stderr + result.stdout).strip()}")


def _sources_key(platform):
    """A name for this build: the sources it compiles and the flags."""
    digest = hashlib.sha256(" ".join(CFLAGS + LIBSELINUX_DEFINES).encode())
    for folder in (os.path.join(platform, d) for d in (SELINUX, SEPOLICY_TOOLS, POLICY_TESTS)):
        for root, dirs, files in os.walk(folder):
            dirs.sort()
            for name in sorted(files):
                if name.endswith((".c", ".cpp", ".h", ".l", ".y")):
                    path = os.path.join(root, name)
                    digest.update(os.path.relpath(path, platform).encode() + b"\0")
                    with open(path, "rb") as f:
                        digest.update(hashlib.sha256(f.read()).digest())
    return digest.hexdigest()[:16]


def _compile_all(jobs):
    """jobs: [(source, object, flags)] compiled in parallel; the objects."""

    def one(job):
        source, obj, flags = job
        os.makedirs(os.path.dirname(obj), exist_ok=True)
        _run(["gcc", *CFLAGS, *flags, "-c", source, "-o", obj])
        return obj

    with concurrent.futures.ThreadPoolExecutor(COMPILE_JOBS) as pool:
        return list(pool.map(one, jobs))


def _build(platform, out):
    selinux = os.path.join(platform, SELINUX)
    sepol = os.path.join(selinux, "libsepol")
    selinux_lib = os.path.join(selinux, "libselinux")
    checkpolicy = os.path.join(selinux, "checkpolicy")
    generated = os.path.join(out, "generated")
    os.makedirs(generated, exist_ok=True)
    _run(["flex", "-o", os.path.join(generated, "cil_lexer.c"), os.path.join(sepol, LIBSEPOL_LEXER)])
    _run(["bison", "-y", "-d", "-o", os.path.join(generated, "y.tab.c"),
          os.path.join(checkpolicy, "policy_parse.y")])
    _run(["flex", "-o", os.path.join(generated, "policy_scan.c"), os.path.join(checkpolicy, "policy_scan.l")])
    sepol_flags = ["-I", os.path.join(sepol, "cil", "src"), "-I", os.path.join(sepol, "src"),
                   "-I", os.path.join(sepol, "cil", "include"), "-I", os.path.join(sepol, "include")]
    sepol_include = sepol_flags[4:]
    jobs = [(os.path.join(sepol, s), os.path.join(out, "obj", "libsepol", s + ".o"), sepol_flags)
            for s in LIBSEPOL_SOURCES]
    jobs.append((os.path.join(generated, "cil_lexer.c"), os.path.join(out, "obj", "libsepol", "cil_lexer.o"),
                 sepol_flags))
    selinux_flags = LIBSELINUX_DEFINES + ["-I", os.path.join(selinux_lib, "include"),
                                          "-I", os.path.join(selinux_lib, "src")] + sepol_include
    jobs += [(os.path.join(selinux_lib, s), os.path.join(out, "obj", "libselinux", s + ".o"), selinux_flags)
             for s in LIBSELINUX_SOURCES]
    checkpolicy_flags = ["-I", checkpolicy, "-I", generated] + sepol_include
    jobs += [(os.path.join(checkpolicy, s), os.path.join(out, "obj", "checkpolicy", s + ".o"), checkpolicy_flags)
             for s in CHECKPOLICY_SOURCES]
    jobs += [(os.path.join(generated, s), os.path.join(out, "obj", "checkpolicy", s + ".o"), checkpolicy_flags)
             for s in ("y.tab.c", "policy_scan.c")]
    tools_dir = os.path.join(platform, SEPOLICY_TOOLS)
    for tool, source, flags in (
        ("secilc", os.path.join(selinux, "secilc", "secilc.c"), sepol_include),
        ("version_policy", os.path.join(tools_dir, "version_policy.c"), sepol_include),
        ("checkfc", os.path.join(tools_dir, "checkfc.c"), ["-I", os.path.join(selinux_lib, "include")] + sepol_include),
    ):
        jobs.append((source, os.path.join(out, "obj", tool, tool + ".o"), flags))
    by_piece = {}
    for obj in _compile_all(jobs):
        piece = os.path.relpath(obj, os.path.join(out, "obj")).split(os.sep)[0]
        by_piece.setdefault(piece, []).append(obj)
    libsepol = os.path.join(out, "libsepol.a")
    libselinux = os.path.join(out, "libselinux.a")
    _run(["ar", "rcs", libsepol, *by_piece["libsepol"]])
    _run(["ar", "rcs", libselinux, *by_piece["libselinux"]])
    bin_dir = os.path.join(out, "bin")
    os.makedirs(bin_dir, exist_ok=True)
    _run(["gcc", "-o", os.path.join(bin_dir, "checkpolicy"), *by_piece["checkpolicy"], libsepol])
    for tool in ("secilc", "version_policy"):
        _run(["gcc", "-o", os.path.join(bin_dir, tool), *by_piece[tool], libsepol])
    _run(["gcc", "-o", os.path.join(bin_dir, "checkfc"), *by_piece["checkfc"], libselinux, libsepol, "-lpcre2-8"])
    # The policy tests' helper, as the platform links it: against its own
    # libsepol. It leans on <memory> without including it.
    tests = os.path.join(platform, POLICY_TESTS)
    _run(["g++", "-shared", "-fPIC", "-O1", "-w", "-include", "memory", "-I", os.path.join(tests, "include"),
          "-I", ANDROID_BASE_HEADERS,
          *sepol_include, "-o", os.path.join(out, WRAP_LIBRARY), os.path.join(tests, "sepol_wrap.cpp"), libsepol])
    return bin_dir


def policy_tools(platform, cache_root):
    """{tool name: path} of the platform's tools, built under cache_root the
    first time (safe when several checks ask at once)."""
    key = _sources_key(platform)
    done = os.path.join(cache_root, "policy-tools-" + key)
    if not os.path.isdir(done):
        work = f"{done}.{os.getpid()}.tmp"
        shutil.rmtree(work, ignore_errors=True)
        os.makedirs(work)
        try:
            _build(platform, work)
            os.rename(work, done)
        except OSError:
            if not os.path.isdir(done):  # another check won the race otherwise
                raise
        finally:
            shutil.rmtree(work, ignore_errors=True)
    tools = {tool: os.path.join(done, "bin", tool) for tool in TOOLS}
    tools["libsepolwrap"] = os.path.join(done, WRAP_LIBRARY)
    return tools

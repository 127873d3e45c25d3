#!/usr/bin/env python3
"""What the program's built objects call, whatever the spelling in the source (a macro, a
function pointer, a template, a call by another library's name): the undefined symbols of every
object file of the program, listed with nm, against three rules.

  by name  Every call that opens, makes, renames, removes, changes the mode of, inspects or runs
           a file by its name (open, fopen, the stat family, rename, unlink, mkdir, chmod,
           opendir, realpath, exec, dlopen, SQLite's and minizip's opens, the stream classes'
           opens, std::filesystem) lies in the link layer (rt/safe_path.h), which follows no
           link, refuses a second name and never waits on a pipe, or is one of allowed.txt.
  join     A thread is waited for through rt::Join (rt/thread.h), whose wait the test build
           checks against the locks held: no raw std::thread::join outside rt/.
  sync     A file is synced through rt/durable.h, whose syncs the test build checks against the
           process lock: no raw fsync or fdatasync outside rt/.

Tests and benchmarks are not program code. The objects are found through the build's
compile_commands.json (each source with its object).

usage: objects_check.py SOURCE_DIR BUILD_DIR [ALLOWED_LIST]
       objects_check.py --plant CXX     compiles a file that hides each kind of call and checks
                                        that every one is found
"""

import json
import os
import re
import shlex
import subprocess
import sys
import tempfile

# C symbols that reach a file by its name (with the names large-file and fortified builds use).
BY_NAME_C = set("""
open open64 __open_2 __open64_2 openat openat64 __openat_2 __openat64_2 creat creat64
fopen fopen64 freopen freopen64 opendir scandir scandir64 scandirat nftw nftw64 ftw ftw64
glob glob64 stat stat64 lstat lstat64 fstatat fstatat64 __xstat __xstat64 __lxstat __lxstat64
__fxstatat __fxstatat64 statx access faccessat faccessat2 euidaccess eaccess statfs statfs64
statvfs statvfs64 rename renameat renameat2 unlink unlinkat remove rmdir mkdir mkdirat mkfifo
mkfifoat mknod mknodat __xmknod __xmknodat chmod fchmodat lchmod fchmod chown lchown fchownat
truncate truncate64 utime utimes utimensat lutimes futimesat link linkat symlink symlinkat
readlink readlinkat realpath __realpath_chk canonicalize_file_name mkstemp mkstemp64 mkostemp
mkostemp64 mkstemps mkdtemp tmpfile tmpfile64 tmpnam tempnam chdir chroot inotify_add_watch
execv execve execvp execvpe execl execle execlp fexecve posix_spawn posix_spawnp system popen
dlopen dlmopen sqlite3_open sqlite3_open_v2 sqlite3_open16
posix_spawn_file_actions_addopen
zipOpen zipOpen2 zipOpen3 zipOpen64 zipOpen2_64 unzOpen unzOpen2 unzOpen64 unzOpen2_64
SSL_CTX_use_certificate_file SSL_CTX_use_certificate_chain_file SSL_CTX_use_PrivateKey_file
SSL_CTX_load_verify_locations SSL_CTX_load_verify_file SSL_CTX_load_verify_dir BIO_new_file
""".split())
SYNC_C = {"fsync", "fdatasync", "syncfs", "sync_file_range"}
JOIN = "std::thread::join"

STREAM = re.compile(r"^std::(basic_(?:i|o|)fstream|basic_filebuf)::(\w+)\((.*)\)")


def short(demangled):
    """A demangled name without template arguments, parameters or inline namespaces:
    std::basic_ifstream<char, ...>::open(char const*, ...) -> std::basic_ifstream::open."""
    out, depth = [], 0
    for ch in demangled:
        if ch == "<":
            depth += 1
        elif ch == ">":
            depth -= 1
        elif depth == 0:
            out.append(ch)
    name = "".join(out).replace("::__cxx11::", "::").replace("::__1::", "::")
    return name.split("(", 1)[0].strip()


def rule_of(mangled, demangled):
    """(rule, shown name) for a symbol a rule is about, else None."""
    if mangled in BY_NAME_C:
        return "by name", mangled
    if mangled in SYNC_C:
        return "sync", mangled
    name = short(demangled)
    if name == JOIN:
        return "join", name
    params = demangled[demangled.find("(") + 1:] if "(" in demangled else ""
    params = "".join(ch for ch in params)
    m = STREAM.match(short(demangled) + "(" + params)
    if m:
        cls, member = m.group(1), m.group(2)
        by_name = "char const*" in params or "basic_string" in params or "filesystem" in params
        if member == "open" or (member == cls and by_name):
            return "by name", name
    if name.startswith("std::filesystem::"):
        rest = name[len("std::filesystem::"):]
        # A name's text, and the steps of an iterator its constructor opened, reach no file.
        text_only = rest.startswith(("path", "filesystem_error")) or re.match(
            r"(recursive_)?directory_iterator::(operator|increment|pop|~)", rest)
        if not text_only:
            return "by name", name
    return None


def program_objects(source_dir, build_dir):
    """[(source, object)] of the program's code from compile_commands.json; source relative to
    SOURCE_DIR (or "<build>/..." for a file the build made)."""
    with open(os.path.join(build_dir, "compile_commands.json"), encoding="utf-8") as f:
        entries = json.load(f)
    out = []
    for e in entries:
        src = os.path.normpath(os.path.join(e["directory"], e["file"]))
        build = os.path.abspath(build_dir)
        if src.startswith(build + os.sep):
            rel = "<build>/" + os.path.relpath(src, build)
        elif src.startswith(os.path.abspath(source_dir) + os.sep):
            rel = os.path.relpath(src, source_dir)
        else:
            continue
        parts = rel.split("/")
        if "tests" in parts or parts[0] in ("bench", "tests"):
            continue
        args = shlex.split(e["command"]) if "command" in e else e["arguments"]
        obj = args[args.index("-o") + 1]
        out.append((rel.replace(os.sep, "/"), os.path.normpath(os.path.join(e["directory"], obj))))
    return out


def undefined(objects):
    """{object: [(mangled, demangled)]} of the undefined symbols, from one nm run per batch."""
    found = {o: [] for o in objects}
    names = set()
    for i in range(0, len(objects), 200):
        batch = objects[i:i + 200]
        run = subprocess.run(["nm", "-u", "-A", *batch], capture_output=True, text=True)
        if run.returncode != 0:
            raise SystemExit("nm failed: " + run.stderr.strip())
        for line in run.stdout.splitlines():
            path, _, rest = line.rpartition(": ")
            sym = rest.split()[-1] if rest.split() else ""
            if not path or not sym:
                continue
            sym = sym.split("@", 1)[0]
            found.setdefault(path, []).append(sym)
            names.add(sym)
    order = sorted(names)
    run = subprocess.run(["c++filt"], input="\n".join(order), capture_output=True, text=True)
    demangled = dict(zip(order, run.stdout.splitlines()))
    return {o: [(s, demangled.get(s, s)) for s in syms] for o, syms in found.items()}


def read_allowed(path):
    """{(source, name): reason}: "source | name | reason" a line ("*" as name: every name of
    the by-name rule, for the layer's own files); # starts a comment."""
    allowed = {}
    with open(path, encoding="utf-8") as f:
        for number, line in enumerate(f, 1):
            line = line.strip()
            if not line or line.startswith("#"):
                continue
            parts = [p.strip() for p in line.split("|")]
            if len(parts) != 3 or not all(parts):
                raise SystemExit("%s:%d: expected \"source | name | reason\"" % (path, number))
            allowed[(parts[0], parts[1])] = parts[2]
    return allowed


def permitted(rule, source, name, allowed):
    if rule in ("join", "sync"):
        return source.startswith("rt/")
    return (source, name) in allowed or (source, "*") in allowed


def check(pairs, allowed):
    """The faults: ["source: rule: name"], and the allowed entries no object uses."""
    syms = undefined([o for _, o in pairs])
    faults, used = set(), set()
    for source, obj in pairs:
        for mangled, demangled in syms.get(obj, []):
            hit = rule_of(mangled, demangled)
            if not hit:
                continue
            rule, name = hit
            if permitted(rule, source, name, allowed):
                used.add((source, name) if (source, name) in allowed else (source, "*"))
                continue
            faults.add("%s: %s: %s" % (source, rule, name))
    return sorted(faults), sorted(set(allowed) - used)


# Each way a call can hide from a reading of the source; the names the check must find.
PLANTED = r'''
#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cstdio>
#include <fstream>
#include <thread>
extern "C" void* zipOpen(const char* path, int append);
#define MOVE_IT(a, b) ::rename(a, b)
int (*const kMove)(const char*, const char*) = &::rename;
int ByMacro() { return MOVE_IT("a", "b"); }
int ByPointer() { return kMove("c", "d"); }
void ByStream() { std::basic_ofstream<char> out("e"); out << 1; }
void* ByLoader() { return dlopen("libx.so", RTLD_NOW); }
int ByRunning() { char* argv[] = {nullptr}; return execv("/bin/true", argv); }
void* ByZip() { return zipOpen("f.zip", 0); }
int ByLooking() { struct stat st; return stat("g", &st); }
void RawJoin(std::thread& t) { t.join(); }
int RawSync(int fd) { return fsync(fd); }
'''
PLANTED_FAULTS = {
    "by name: rename",  # the macro and the function pointer
    "by name: std::basic_ofstream::basic_ofstream",
    "by name: dlopen", "by name: execv", "by name: zipOpen", "by name: stat",
    "join: std::thread::join", "sync: fsync",
}


def plant(cxx):
    with tempfile.TemporaryDirectory(prefix="objects-check-") as tmp:
        src_dir, build_dir = os.path.join(tmp, "src"), os.path.join(tmp, "build")
        os.makedirs(os.path.join(src_dir, "core"))
        os.makedirs(build_dir)
        source = os.path.join(src_dir, "core", "planted.cpp")
        with open(source, "w", encoding="utf-8") as f:
            f.write(PLANTED)
        command = "%s -std=c++20 -O0 -c %s -o core/planted.cpp.o" % (cxx, source)
        os.makedirs(os.path.join(build_dir, "core"))
        with open(os.path.join(build_dir, "compile_commands.json"), "w") as f:
            json.dump([{"directory": build_dir, "command": command, "file": source}], f)
        run = subprocess.run(shlex.split(command), cwd=build_dir, capture_output=True, text=True)
        if run.returncode != 0:
            raise SystemExit("the planted file did not compile:\n" + run.stderr)
        faults, _ = check(program_objects(src_dir, build_dir), {})
        found = {f.split(": ", 1)[1] for f in faults}
        if found != PLANTED_FAULTS:
            raise SystemExit("the check missed %s (found %s)"
                             % (sorted(PLANTED_FAULTS - found), sorted(found)))
        # The same calls in rt/ pass the join and sync rules, not the by-name one.
        faults, _ = check([("rt/planted.cpp", os.path.join(build_dir, "core/planted.cpp.o"))], {})
        if any(f.split(": ")[1] in ("join", "sync") for f in faults):
            raise SystemExit("rt/ may join and sync: %s" % faults)
    print("every planted call was found")


def main():
    if len(sys.argv) == 3 and sys.argv[1] == "--plant":
        plant(sys.argv[2])
        return
    if len(sys.argv) < 3:
        raise SystemExit(__doc__)
    source_dir, build_dir = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    listed = sys.argv[3] if len(sys.argv) > 3 else os.path.join(os.path.dirname(__file__),
                                                                "allowed.txt")
    pairs = program_objects(source_dir, build_dir)
    missing = [o for _, o in pairs if not os.path.exists(o)]
    if missing:
        raise SystemExit("not built: %s (and %d more)" % (missing[0], len(missing) - 1))
    faults, unused = check(pairs, read_allowed(listed))
    for f in faults:
        print("calls outside the checked calls: " + f)
    for source, name in unused:
        print("%s: allowed %s, but its object does not call it" % (listed, (source, name)))
    if faults or unused:
        sys.exit(1)
    print("%d objects: every call by name, join and sync goes through the checked calls"
          % len(pairs))


if __name__ == "__main__":
    main()

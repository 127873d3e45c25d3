#!/usr/bin/env python3
"""What the program's built objects call, whatever the spelling in the source (a macro, a
function pointer, a template, a call by another library's name): the undefined symbols of every
object file of the program, listed with nm, against three rules.

  by name  Every call that opens, makes, renames, removes, changes the mode of, inspects or runs
           a file by its name (open, fopen, the stat family, rename, unlink, mkdir, chmod,
           opendir, realpath, pathconf, setmntent, exec, dlopen, the xattr calls, a file
           handle's calls, fanotify_mark, a socket's bind, connect, sendto and sendmsg, which
           take a path for a Unix socket, syscall, which can make any of these, SQLite's, minizip's and OpenSSL's opens, the stream classes' opens,
           std::filesystem) lies in the link layer (rt/safe_path.h), which follows no link,
           refuses a second name and never waits on a pipe, or is one of allowed.txt. A stream
           opened by name whose constructor the optimiser inlined shows as the file buffer's
           open: that is held to the source's entries for its streams.
  lookup   A procedure looked up by name (dlsym) is an allowed.txt entry too: the one lookup,
           rt/dll.cpp, asks a system library only for the procedures of rt/system_procs.h, and
           each of those names is held to the by-name rule as the source "rt/system_procs.h".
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

import concurrent.futures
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
SSL_CTX_load_verify_store SSL_CTX_set_default_verify_paths SSL_CTX_set_default_verify_file
SSL_CTX_set_default_verify_dir SSL_CTX_use_certificate_file SSL_use_certificate_file
SSL_use_certificate_chain_file SSL_use_PrivateKey_file SSL_CTX_use_RSAPrivateKey_file
X509_STORE_load_locations X509_STORE_load_file X509_STORE_load_path X509_STORE_load_store
OPENSSL_init_ssl OPENSSL_init_crypto OPENSSL_config CONF_modules_load_file
syscall name_to_handle_at open_by_handle_at execveat mkostemps mkostemps64 mkstemps64
setxattr lsetxattr getxattr lgetxattr listxattr llistxattr removexattr lremovexattr
bind connect sendto sendmsg sendmmsg fanotify_mark setmntent pathconf __readlink_chk
__readlinkat_chk
""".split())
LOOKUP_C = {"dlsym", "dlvsym"}
SYNC_C = {"fsync", "fdatasync", "syncfs", "sync_file_range"}
JOIN = "std::thread::join"

STREAM = re.compile(r"^std::(basic_(?:i|o|)fstream|basic_filebuf|__basic_file)::(\w+)\((.*)\)")
# What an inlined stream constructor or open leaves: the file buffer's open (and, inlined too,
# the underlying file's), beside the stream class's vtable, which names the class.
BUFFER_OPENS = {"std::basic_filebuf::open", "std::__basic_file::open"}
STREAM_VTABLE = re.compile(r"^(?:vtable|VTT) for std::(basic_(?:i|o|)fstream)$")
# The procedures a system library may be asked for: X(library, procedure) in this file.
SYSTEM_PROCS = "rt/system_procs.h"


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
    if mangled in LOOKUP_C:
        return "lookup", mangled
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


def is_stream_open(name):
    """Whether `name` (as rule_of shows it) opens a file stream by name."""
    return STREAM.match(name + "()") is not None


def permitting(rule, source, name, allowed, streams):
    """The allowed entries that let `source` make the call, else an empty list (None: the rule
    needs no entry). `streams`: the stream classes the object builds (their vtables)."""
    if rule in ("join", "sync"):
        return None if source.startswith("rt/") else []
    for entry in ((source, name), (source, "*")):
        if entry in allowed:
            return [entry]
    if name in BUFFER_OPENS:
        # Held to the source's entries for the stream classes the object builds: one for each.
        entries = [e for e in allowed if e[0] == source and is_stream_open(e[1])
                   and STREAM.match(e[1] + "()").group(1) in streams]
        if streams and streams <= {STREAM.match(e[1] + "()").group(1) for e in entries}:
            return entries
    return []


def system_procs(source_dir):
    """The procedure names of SOURCE_DIR/rt/system_procs.h ([] when there is none)."""
    path = os.path.join(source_dir, SYSTEM_PROCS)
    if not os.path.exists(path):
        return []
    with open(path, encoding="utf-8") as f:
        text = f.read()
    return re.findall(r"\bX\(\s*\w+\s*,\s*(\w+)\s*\)", text)


def check(pairs, allowed, procs=()):
    """The faults: ["source: rule: name"], and the allowed entries no object uses. `procs`: the
    names looked up in system libraries, each held to the rules as a call of SYSTEM_PROCS."""
    syms = undefined([o for _, o in pairs])
    calls = [(source, obj, s) for source, obj in pairs for s in syms.get(obj, [])]
    calls += [(SYSTEM_PROCS, None, (p, p)) for p in procs]
    streams = {}
    for _, obj, (_, demangled) in calls:
        m = STREAM_VTABLE.match(short(demangled))
        if m:
            streams.setdefault(obj, set()).add(m.group(1))
    faults, used = set(), set()
    for source, obj, (mangled, demangled) in calls:
        hit = rule_of(mangled, demangled)
        if not hit:
            continue
        rule, name = hit
        entries = permitting(rule, source, name, allowed, streams.get(obj, set()))
        if entries is None:
            continue
        if entries:
            used.update(entries)
            continue
        faults.add("%s: %s: %s" % (source, rule, name))
    return sorted(faults), sorted(set(allowed) - used)


# Each way a call can hide from a reading of the source, one file each, and the faults the check
# must report for it: each group is a set of names of which one must be found (an optimiser may
# inline a stream's constructor down to the file buffer's open).
PLANTED_HEAD = r"""
#include <dlfcn.h>
#include <fcntl.h>
#include <mntent.h>
#include <stdlib.h>
#include <sys/fanotify.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <cstdio>
#include <fstream>
#include <thread>
extern "C" void* zipOpen(const char* path, int append);
"""
STREAM_OPENED = {"std::basic_filebuf::open", "std::__basic_file::open"}
PLANTED = [
    ("a macro", '#define MOVE_IT(a, b) ::rename(a, b)\nint F() { return MOVE_IT("a", "b"); }',
     [{"by name: rename"}]),
    ("a function pointer", 'int (*const kMove)(const char*, const char*) = &::rename;\n'
     'int F() { return kMove("c", "d"); }', [{"by name: rename"}]),
    ("a stream's constructor", 'void F() { std::basic_ofstream<char> out("e"); out << 1; }',
     [{"by name: std::basic_ofstream::basic_ofstream"}
      | {"by name: " + n for n in STREAM_OPENED}]),
    ("the underlying file's open", 'void F() { std::__basic_file<char> f; '
     'f.open("i", std::ios_base::in, 0644); }', [{"by name: std::__basic_file::open"}]),
    ("the loader", 'void* F() { return dlopen("libx.so", RTLD_NOW); }', [{"by name: dlopen"}]),
    ("a looked-up pointer", 'using Open = int (*)(const char*, int);\n'
     'int F() { return reinterpret_cast<Open>(dlsym(RTLD_DEFAULT, "open"))("h", O_RDONLY); }',
     [{"lookup: dlsym"}]),
    ("a raw system call", 'long F() { return syscall(SYS_openat, AT_FDCWD, "h", O_RDONLY); }',
     [{"by name: syscall"}]),
    ("a program run", 'int F() { char* argv[] = {nullptr}; return execv("/bin/true", argv); }',
     [{"by name: execv"}]),
    ("a program run at a folder", 'int F() { char* argv[] = {nullptr}; '
     'return execveat(AT_FDCWD, "k", argv, argv, 0); }', [{"by name: execveat"}]),
    ("a file handle", 'int F(file_handle* h, int* m) { return name_to_handle_at(AT_FDCWD, "j", '
     'h, m, 0) + open_by_handle_at(AT_FDCWD, h, O_RDONLY); }',
     [{"by name: name_to_handle_at"}, {"by name: open_by_handle_at"}]),
    ("a temporary file", 'int F() { char t[] = "lXXXXXX.x"; return mkostemps(t, 2, 0); }',
     [{"by name: mkostemps"}]),
    ("extended attributes", 'long F(char* b) { return setxattr("m", "user.a", "v", 1, 0) + '
     'getxattr("n", "user.a", b, 1) + lsetxattr("m", "user.a", "v", 1, 0) + '
     'lgetxattr("n", "user.a", b, 1); }',
     [{"by name: setxattr"}, {"by name: getxattr"}, {"by name: lsetxattr"},
      {"by name: lgetxattr"}]),
    ("a Unix socket by path", 'int F(int fd) { sockaddr_un a{}; a.sun_family = AF_UNIX; '
     'a.sun_path[0] = \'o\'; auto* p = reinterpret_cast<sockaddr*>(&a); '
     'return bind(fd, p, sizeof a) + connect(fd, p, sizeof a); }',
     [{"by name: bind"}, {"by name: connect"}]),
    ("a datagram to a Unix socket by path", 'long F(int fd) { sockaddr_un a{}; '
     'a.sun_family = AF_UNIX; a.sun_path[0] = \'r\'; iovec v{a.sun_path, 1}; msghdr m{}; '
     'm.msg_name = &a; m.msg_namelen = sizeof a; m.msg_iov = &v; m.msg_iovlen = 1; '
     'return sendto(fd, "x", 1, 0, reinterpret_cast<sockaddr*>(&a), sizeof a) + '
     'sendmsg(fd, &m, 0); }', [{"by name: sendto"}, {"by name: sendmsg"}]),
    ("a watch on a file system by path", 'int F(int fd) { return fanotify_mark(fd, '
     'FAN_MARK_ADD, FAN_OPEN, AT_FDCWD, "s"); }', [{"by name: fanotify_mark"}]),
    ("a mount table", 'int F() { FILE* f = setmntent("t", "r"); return f ? endmntent(f) : 0; }',
     [{"by name: setmntent"}]),
    ("a file's limits by path", 'long F() { return pathconf("u", _PC_NAME_MAX); }',
     [{"by name: pathconf"}]),
    ("an archive", 'void* F() { return zipOpen("f.zip", 0); }', [{"by name: zipOpen"}]),
    ("a look at a file", 'int F() { struct stat st; return stat("g", &st); }',
     [{"by name: stat"}]),
    ("a raw join", 'void F(std::thread& t) { t.join(); }', [{"join: std::thread::join"}]),
    ("a raw sync", 'int F(int fd) { return fsync(fd); }', [{"sync: fsync"}]),
]
# A table of looked-up procedures with one that opens by name, and one that does not.
PLANTED_PROCS = "#define MS_PLANTED_PROCS(X) X(plant, open) X(plant, zlibVersion)\n"
# A source allowed its input stream: at every level of optimisation the check passes it, and
# holds an output stream beside it to an entry of its own.
ALLOWED_STREAM = 'int F() { std::ifstream in("p"); int n = 0; in >> n; return n; }'
OUTPUT_TOO = 'void G() { std::ofstream out("q"); out << 1; }'
LEVELS = ("-O0", "-O2")


def compile_planted(cxx, build_dir, src_dir, name, body, level):
    source = os.path.join(src_dir, "core", "%s%s.cpp" % (name, level))
    with open(source, "w", encoding="utf-8") as f:
        f.write(PLANTED_HEAD + body + "\n")
    obj = os.path.join(build_dir, "core", "%s%s.o" % (name, level))
    command = [cxx, "-std=c++20", level, "-c", source, "-o", obj]
    run = subprocess.run(command, cwd=build_dir, capture_output=True, text=True)
    if run.returncode != 0:
        raise SystemExit("the planted %s did not compile:\n%s" % (name, run.stderr))
    return obj


def plant(cxx):
    problems, rows = [], []
    with tempfile.TemporaryDirectory(prefix="objects-check-") as tmp:
        src_dir, build_dir = os.path.join(tmp, "src"), os.path.join(tmp, "build")
        for d in (os.path.join(src_dir, "core"), os.path.join(src_dir, "rt"),
                  os.path.join(build_dir, "core")):
            os.makedirs(d)
        # Compiled side by side: each file is a compiler run of its own.
        with concurrent.futures.ThreadPoolExecutor(max_workers=4) as pool:
            objs = {(i, level): pool.submit(compile_planted, cxx, build_dir, src_dir,
                                            "planted%d" % i, body, level)
                    for i, (_, body, _) in enumerate(PLANTED) for level in LEVELS}
            objs = {k: v.result() for k, v in objs.items()}
        for i, (what, body, groups) in enumerate(PLANTED):
            row = [what]
            for level in LEVELS:
                obj = objs[(i, level)]
                faults, _ = check([("core/planted.cpp", obj)], {})
                found = {f.split(": ", 1)[1] for f in faults}
                missed = [g for g in groups if not g & found]
                row.append("found" if not missed else "MISSED")
                if missed:
                    problems.append("%s at %s: missed %s (found %s)"
                                    % (what, level, [sorted(g) for g in missed], sorted(found)))
                # The same call in rt/ passes the join and sync rules, not the others.
                faults, _ = check([("rt/planted.cpp", obj)], {})
                if any(f.split(": ")[1] in ("join", "sync") for f in faults):
                    problems.append("rt/ may join and sync: %s" % faults)
            rows.append(row)
        with open(os.path.join(src_dir, SYSTEM_PROCS), "w", encoding="utf-8") as f:
            f.write(PLANTED_PROCS)
        faults, _ = check([], {}, system_procs(src_dir))
        want = [SYSTEM_PROCS + ": by name: open"]
        rows.append(["a procedure looked up by a listed name"] +
                    ["found" if faults == want else "MISSED"] * len(LEVELS))
        if faults != want:
            problems.append("the looked-up names: expected %s, found %s" % (want, faults))
        for level in LEVELS:
            obj = compile_planted(cxx, build_dir, src_dir, "allowed", ALLOWED_STREAM, level)
            allowed = {("core/allowed.cpp", "std::basic_ifstream::basic_ifstream"): "test"}
            faults, unused = check([("core/allowed.cpp", obj)], allowed)
            if faults or unused:
                problems.append("an allowed input stream at %s: %s %s" % (level, faults, unused))
            obj = compile_planted(cxx, build_dir, src_dir, "allowed",
                                  ALLOWED_STREAM + "\n" + OUTPUT_TOO, level)
            faults, _ = check([("core/allowed.cpp", obj)], allowed)
            if not faults:
                problems.append("an output stream beside an allowed input stream at %s: not found"
                                % level)
    print("%-40s %s" % ("planted", "  ".join(LEVELS)))
    for row in rows:
        print("%-40s %s" % (row[0], "  ".join("%-3s" % c for c in row[1:])))
    if problems:
        raise SystemExit("\n".join(problems))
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
    faults, unused = check(pairs, read_allowed(listed), system_procs(source_dir))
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

#!/usr/bin/env python3
"""What the program's built objects call, whatever the spelling in the source (a macro, a
function pointer, a template, a call by another library's name): the undefined symbols of every
object file of the program, listed with nm, against four rules.

  reviewed Every symbol the objects take from outside the program (undefined in an object and
           defined by none of the program's objects: libc, libstdc++, OpenSSL, zlib, SQLite,
           libsodium, systemd, the sanitizers' runtime...) is one the rules below name, or one of
           imports.txt, the reviewed list of those that take no file's name, each with its
           library and why. An unknown one fails until someone reviews it, whatever its
           spelling; a wildcard there never covers a family that opens files by name.
  by name  Every call that opens, makes, renames, removes, changes the mode of, inspects or runs
           a file by its name (open, fopen, the stat family, rename, unlink, mkdir, chmod,
           opendir, realpath, pathconf, setmntent, exec, dlopen, the xattr calls, a file
           handle's calls, fanotify_mark, a socket's bind, connect, sendto and sendmsg, which
           take a path for a Unix socket, syscall, which can make any of these, SQLite's,
           minizip's, zlib's and OpenSSL's opens, the stream classes' opens, std::filesystem)
           lies in the link layer (rt/safe_path.h), which follows no link, refuses a second
           name and never waits on a pipe, or is one of allowed.txt. A stream opened by name
           whose constructor the optimiser inlined shows as the file buffer's open: that is
           held to the source's entries for its streams.
  lookup   A procedure looked up by name (dlsym) is an allowed.txt entry too: the one lookup,
           rt/dll.cpp, asks a system library only for the procedures of rt/system_procs.h, and
           each of those names is held to the by-name and reviewed rules as the source
           "rt/system_procs.h".
  join     A thread is waited for through rt::Join (rt/thread.h), whose wait the test build
           checks against the locks held: no raw std::thread::join outside rt/.
  sync     A file is synced through rt/durable.h, whose syncs the test build checks against the
           process lock: no raw fsync or fdatasync outside rt/.

Tests and benchmarks are not program code. The objects are found through the build's
compile_commands.json (each source with its object).

usage: objects_check.py SOURCE_DIR BUILD_DIR [ALLOWED_LIST [IMPORTS_LIST]]
       objects_check.py --plant CXX [IMPORTS_LIST]
                                        compiles files that hide each kind of call and checks
                                        that every one is found, against the reviewed list too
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
gzopen gzopen64 gzopen_w RAND_write_file RAND_load_file BIO_s_file BIO_ctrl fts_open fts64_open
updwtmp updwtmpx utmpname utmpxname catopen ftok shm_open shm_unlink sem_open sem_unlink mq_open
mq_unlink
SSL_load_client_CA_file SSL_add_file_cert_subjects_to_stack SSL_add_dir_cert_subjects_to_stack
X509_LOOKUP_file X509_LOOKUP_hash_dir OSSL_STORE_open NCONF_load CONF_load sqlite3_load_extension
mount umount umount2 swapon swapoff acct pivot_root posix_spawn_file_actions_addchdir_np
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
    if name == "std::locale::locale" and ("char const*" in params or "basic_string" in params):
        # A locale by its name, which may be a path to the locale's files.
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


def symbols(objects):
    """({object: [(mangled, demangled)]} of the undefined symbols, {mangled} of the symbols the
    objects define): nm runs in batches side by side, c++filt once for the undefined names."""
    found = {o: [] for o in objects}
    defined, names = set(), set()

    def run_nm(batch):
        run = subprocess.run(["nm", "-A", "-P", *batch], capture_output=True, text=True)
        if run.returncode != 0:
            raise SystemExit("nm failed: " + run.stderr.strip())
        return run.stdout

    batches = [objects[i:i + 100] for i in range(0, len(objects), 100)]
    with concurrent.futures.ThreadPoolExecutor(max_workers=4) as pool:
        outputs = list(pool.map(run_nm, batches))
    for output in outputs:
        for line in output.splitlines():
            path, _, rest = line.rpartition(": ")
            fields = rest.split()
            if not path or len(fields) < 2:
                continue
            sym, kind = fields[0].split("@", 1)[0], fields[1]
            if kind in ("U", "w", "v"):
                found.setdefault(path, []).append(sym)
                names.add(sym)
            else:
                defined.add(sym)
    demangled = demangle(names)
    return ({o: [(s, demangled.get(s, s)) for s in syms] for o, syms in found.items()},
            defined)


def demangle(names):
    """{mangled: demangled} through one c++filt run."""
    order = sorted(names)
    run = subprocess.run(["c++filt"], input="\n".join(order), capture_output=True, text=True)
    return dict(zip(order, run.stdout.splitlines()))


# A C++ operator's name, whose angle brackets and parentheses are no template or parameters.
OPERATOR = re.compile(r"operator(?: (?:new|delete)(?:\[\])?|\(\)|\[\]|<=>|<<=|>>=|<<|>>|<=|>=|"
                      r"->\*?|<|>|[^\w\s(<>]+| [\w:]+)")
# The names of data a class leaves in an object, kept in front of the class's key.
DATA_FOR = re.compile(r"^((?:typeinfo name|typeinfo|vtable|VTT|construction vtable) for )(.*)$")
TAIL = re.compile(r"((?:[\w~$.]+::)*(?:operator.*|[\w~$.]+))$")


def key_of(mangled, demangled):
    """How a symbol is listed: a C symbol as it stands; a C++ one demangled without its return
    type, template arguments, parameters and inline namespaces, an operator kept whole:
    std::__cxx11::basic_string<char, ...>::_M_append(char const*, unsigned long) ->
    std::basic_string::_M_append; std::ostream::operator<<(int) ->
    std::basic_ostream::operator<<."""
    if not mangled.startswith("_Z") or demangled == mangled:
        return mangled
    m = DATA_FOR.match(demangled)
    prefix, text = (m.group(1), m.group(2)) if m else ("", demangled)
    out, depth, i = [], 0, 0
    while i < len(text):
        op = OPERATOR.match(text, i) if text.startswith("operator", i) and (
            i == 0 or not (text[i - 1].isalnum() or text[i - 1] == "_")) else None
        if op:
            if depth == 0:
                out.append(op.group(0))
            i = op.end()
            continue
        ch = text[i]
        if ch == "<":
            depth += 1
        elif ch == ">":
            depth -= 1
        elif ch == "(" and depth == 0:
            break
        elif depth == 0:
            out.append(ch)
        i += 1
    name = "".join(out).replace("::__cxx11::", "::").replace("::__1::", "::").strip()
    name = re.sub(r"^std::__cxx11::", "std::", name)
    tail = TAIL.search(name)
    return prefix + (tail.group(1) if tail and not prefix else name)


def read_allowed(path):
    """{(source, name): reason}: "source | name | reason" a line ("*" as name: every name of
    the by-name rule, for the layer's own files); # starts a comment."""
    with open(path, encoding="utf-8") as f:
        return {(a, b): c for _, (a, b, c) in rows(f, path, "source | name | reason")}


def rows(lines, where, shape):
    """(line number, [three fields]) of each line of a list that is no comment or blank."""
    for number, line in enumerate(lines, 1):
        line = line.strip()
        if not line or line.startswith("#"):
            continue
        parts = [p.strip() for p in line.split("|")]
        if len(parts) != 3 or not all(parts):
            raise SystemExit("%s:%d: expected \"%s\"" % (where, number, shape))
        yield number, parts


# The families that open files by name: no wildcard of the reviewed list may reach into one.
NAME_FAMILIES = ("std::basic_ifstream", "std::basic_ofstream", "std::basic_fstream",
                 "std::basic_filebuf", "std::__basic_file", "std::filesystem",
                 "std::experimental::filesystem", "std::locale", "std::random_device",
                 "std::thread", "std::__cxx11", "std::__1", "httplib")
# The class of the reviewed entries that read the system's own files: no wildcard covers one.
SYSTEM_FILES = "system files"
REVIEW = ("review it: if it may reach a file by its name (a path, a file's or a library's name, "
          "a socket's path) add it to BY_NAME_C in tests/links/objects_check.py and give each "
          "source that calls it an entry in tests/links/allowed.txt with why it is safe; "
          "otherwise add \"LIBRARY | NAME | CLASS\" to tests/links/imports.txt (NAME as shown "
          "above, CLASS one of the classes at its top)")


class Reviewed:
    """The reviewed list of imports that take no file's name (imports.txt): "class | CLASS |
    what it covers" lines name the reason classes, "LIBRARY | NAME | CLASS" lines the imports.
    NAME is a symbol as key_of shows it, or a family: "Class::*" every member of one C++ class
    or namespace, "prefix*" every C symbol so named."""

    def __init__(self, lines, where="imports"):
        self.exact, self.families, classes, entries = {}, [], {}, []
        for number, parts in rows(lines, where, "LIBRARY | NAME | CLASS"):
            if parts[0] == "class":
                classes[parts[1]] = parts[2]
            else:
                entries.append((number, parts))
        for number, (library, name, cls) in entries:
            at = "%s:%d: %s" % (where, number, name)
            if cls not in classes:
                raise SystemExit("%s: no class \"%s\" at the top" % (at, cls))
            if name in self.exact or name in (f for f, _ in self.families):
                raise SystemExit("%s: listed twice" % at)
            if name in BY_NAME_C | SYNC_C | LOOKUP_C or name == JOIN:
                raise SystemExit("%s: a call the rules hold (it takes a name, syncs, looks up "
                                 "or joins): it cannot be listed as taking none" % at)
            if "*" in name and not (name.endswith("::*") or re.fullmatch(r"\w+\*", name) or
                                    re.search(r"operator\S*\*", name)):
                raise SystemExit("%s: a wildcard is \"Class::*\" or a C name's \"prefix*\""
                                 % at)
            if name.endswith("::*") or re.fullmatch(r"\w+\*", name):
                family = name[:-1]
                system = [n for _, (_, n, c) in entries if c == SYSTEM_FILES]
                if family.endswith("::"):
                    stem = family[:-2]
                    wide = [f for f in NAME_FAMILIES if f.startswith(family) or
                            stem == f or stem.startswith(f + "::")]
                else:
                    wide = sorted(c for c in BY_NAME_C | SYNC_C | LOOKUP_C
                                  if c.startswith(family))
                wide += sorted(n for n in system if n.startswith(family))
                if len(family) < 4 or "*" in family or wide:
                    raise SystemExit("%s: a wildcard must not cover a call that opens by name "
                                     "(%s)" % (at, ", ".join(wide) or "too wide"))
                self.families.append((family, (library, cls)))
            else:
                self.exact[name] = (library, cls)

    @classmethod
    def read(cls, path):
        with open(path, encoding="utf-8") as f:
            return cls(f.readlines(), path)

    def admits(self, key):
        """Whether the import listed as `key` is reviewed."""
        return key in self.exact or any(key.startswith(f) for f, _ in self.families)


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
    # A comment's X(library, procedure) is no entry.
    text = re.sub(r"//[^\n]*|/\*.*?\*/", "", text, flags=re.S)
    return re.findall(r"\bX\(\s*\w+\s*,\s*(\w+)\s*\)", text)


def check(pairs, allowed, procs=(), reviewed=None):
    """The faults: [(source, rule, name, object)], and the allowed entries no object uses.
    `procs`: the names looked up in system libraries, each held to the rules as a call of
    SYSTEM_PROCS. `reviewed`: the list every import must be on (None: no such rule)."""
    syms, defined = symbols([o for _, o in pairs])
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
            key = key_of(mangled, demangled)
            if reviewed is not None and mangled not in defined and not reviewed.admits(key):
                faults.add((source, "unknown import", key, obj or ""))
            continue
        rule, name = hit
        entries = permitting(rule, source, name, allowed, streams.get(obj, set()))
        if entries is None:
            continue
        if entries:
            used.update(entries)
            continue
        faults.add((source, rule, name, obj or ""))
    return sorted(faults), sorted(set(allowed) - used)


# Each way a call can hide from a reading of the source, one file each, and the faults the check
# must report for it: each group is a set of names of which one must be found (an optimiser may
# inline a stream's constructor down to the file buffer's open).
PLANTED_HEAD = r"""
#include <dlfcn.h>
#include <fcntl.h>
#include <fts.h>
#include <mntent.h>
#include <nl_types.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/fanotify.h>
#include <sys/ipc.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <utmp.h>
#include <zlib.h>
extern "C" void* zipOpen(const char* path, int append);
extern "C" int ms_planted_open_by_name(const char* path);
"""
# The heavier headers only where a file uses them: the compiler runs stay short on a busy machine.
PLANTED_HEADERS = [("std::filesystem", "<filesystem>"), ("stream", "<fstream>"),
                   ("__basic_file", "<fstream>"), ("std::thread", "<thread>"),
                   ("std::locale", "<locale>"), ("BIO_", "<openssl/bio.h>"),
                   ("RAND_", "<openssl/rand.h>")]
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
    ("zlib's open", 'void* F() { return gzopen("v.gz", "rb"); }',
     [{"by name: gzopen", "by name: gzopen64"}]),
    ("OpenSSL's random seed file", 'int F() { return RAND_write_file("w") + '
     'RAND_load_file("x", -1); }', [{"by name: RAND_write_file"}, {"by name: RAND_load_file"}]),
    ("a file BIO's macro", 'long F() { BIO* b = BIO_new(BIO_s_file()); '
     'return BIO_read_filename(b, "y"); }', [{"by name: BIO_s_file"}, {"by name: BIO_ctrl"}]),
    ("a file tree walk", 'void* F() { char a[] = "z"; char* v[] = {a, nullptr}; '
     'return fts_open(v, FTS_PHYSICAL, nullptr); }',
     [{"by name: fts_open", "by name: fts64_open"}]),
    ("the login records", 'void F(const utmp* u) { updwtmp("aa", u); }',
     [{"by name: updwtmp"}]),
    ("a message catalogue", 'nl_catd F() { return catopen("bb", 0); }', [{"by name: catopen"}]),
    ("a System V key", 'key_t F() { return ftok("cc", 1); }', [{"by name: ftok"}]),
    ("a library's call nobody reviewed", 'int F() { return ms_planted_open_by_name("dd"); }',
     [{"unknown import: ms_planted_open_by_name"}]),
    ("a standard library's copy", 'bool F() { return std::filesystem::copy_file("ee", "ff"); }',
     [{"by name: std::filesystem::copy_file"}]),
    ("a locale by its name", 'std::locale F() { return std::locale("hh"); }',
     [{"by name: std::locale::locale"}]),
    ("a raw join", 'void F(std::thread& t) { t.join(); }', [{"join: std::thread::join"}]),
    ("a raw sync", 'int F(int fd) { return fsync(fd); }', [{"sync: fsync"}]),
]
# A table of looked-up procedures: one that opens by name, one reviewed, one nobody reviewed,
# and one in a comment, which is none.
PLANTED_PROCS = ("// X(plant, commented), a comment's text\n"
                 "#define MS_PLANTED_PROCS(X) X(plant, open) X(plant, zlibVersion) "
                 "X(plant, ms_planted_open_by_name)\n")
# A source allowed its input stream: at every level of optimisation the check passes it, and
# holds an output stream beside it to an entry of its own.
ALLOWED_STREAM = 'int F() { std::ifstream in("p"); int n = 0; in >> n; return n; }'
OUTPUT_TOO = 'void G() { std::ofstream out("q"); out << 1; }'
LEVELS = ("-O0", "-O2")


def compile_planted(cxx, build_dir, src_dir, name, body, level):
    source = os.path.join(src_dir, "core", "%s%s.cpp" % (name, level))
    with open(source, "w", encoding="utf-8") as f:
        heads = sorted({h for word, h in PLANTED_HEADERS if word in body})
        f.write(PLANTED_HEAD + "".join("#include %s\n" % h for h in heads) + body + "\n")
    obj = os.path.join(build_dir, "core", "%s%s.o" % (name, level))
    command = [cxx, "-std=c++20", level, "-c", source, "-o", obj]
    run = subprocess.run(command, cwd=build_dir, capture_output=True, text=True)
    if run.returncode != 0:
        raise SystemExit("the planted %s did not compile:\n%s" % (name, run.stderr))
    return obj


# Reviewed lists the check must refuse: a wildcard over a family that opens by name, a call the
# rules hold listed as taking none, an entry without its class.
CLASS_LINES = ["class | text | strings and their memory",
               "class | system files | the system's own files",
               "systemd | sd_bus_open_system | system files"]
REFUSED_LISTS = [
    "systemd | sd_bus_* | text",
    "cpp-httplib | httplib::Server::* | text",
    "libstdc++ | std::basic_ifstream::* | text",
    "libstdc++ | std::* | text",
    "libstdc++ | std::basic_* | text",
    "libstdc++ | std::filesystem::path::* | text",
    "zlib | gz* | text",
    "OpenSSL | RAND_* | text",
    "libc | fts* | text",
    "libc | open | text",
    "libc | memcpy | memory",
]
# An import one program object takes from another is no import; alone it is one.
CALLER = 'int Helper(const char* p);\nint F() { return Helper("gg"); }'
CALLEE = 'int Helper(const char* p) { return p[0]; }'


def plant_lists(imports):
    """The problems of the reviewed lists' rules: the refused lists, the real list."""
    problems = []
    for line in REFUSED_LISTS:
        try:
            Reviewed(CLASS_LINES + [line])
            problems.append("a reviewed list passed: " + line)
        except SystemExit:
            pass
    try:
        Reviewed(CLASS_LINES + ["libstdc++ | std::basic_string::* | text"])
    except SystemExit as e:
        problems.append("a member family of no file was refused: %s" % e)
    exact = Reviewed(CLASS_LINES + ["libstdc++ | std::filesystem::directory_iterator::operator* "
                                    "| text"])
    if exact.admits("std::filesystem::directory_iterator::operator++"):
        problems.append("an operator* entry was taken for a wildcard")
    if imports.admits("ms_planted_open_by_name"):
        problems.append("the reviewed list admits a name nobody reviewed")
    return problems


def plant(cxx, imports_path):
    imports = Reviewed.read(imports_path)
    problems, rows = plant_lists(imports), []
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
                # Against the real reviewed list: none of its entries lets a planted call by.
                faults, _ = check([("core/planted.cpp", obj)], {}, (), imports)
                found = {"%s: %s" % (rule, name) for _, rule, name, _ in faults}
                missed = [g for g in groups if not g & found]
                row.append("found" if not missed else "MISSED")
                if missed:
                    problems.append("%s at %s: missed %s (found %s)"
                                    % (what, level, [sorted(g) for g in missed], sorted(found)))
                # The same call in rt/ passes the join and sync rules, not the others.
                faults, _ = check([("rt/planted.cpp", obj)], {})
                if any(rule in ("join", "sync") for _, rule, _, _ in faults):
                    problems.append("rt/ may join and sync: %s" % faults)
            rows.append(row)
        with open(os.path.join(src_dir, SYSTEM_PROCS), "w", encoding="utf-8") as f:
            f.write(PLANTED_PROCS)
        faults, _ = check([], {}, system_procs(src_dir), imports)
        found = sorted("%s: %s: %s" % (source, rule, name) for source, rule, name, _ in faults)
        want = [SYSTEM_PROCS + ": by name: open",
                SYSTEM_PROCS + ": unknown import: ms_planted_open_by_name"]
        rows.append(["a procedure looked up by a listed name"] +
                    ["found" if found == want else "MISSED"] * len(LEVELS))
        if found != want:
            problems.append("the looked-up names: expected %s, found %s" % (want, found))
        for level in LEVELS:
            caller = compile_planted(cxx, build_dir, src_dir, "caller", CALLER, level)
            callee = compile_planted(cxx, build_dir, src_dir, "callee", CALLEE, level)
            alone, _ = check([("core/caller.cpp", caller)], {}, (), Reviewed([]))
            both, _ = check([("core/caller.cpp", caller), ("core/callee.cpp", callee)], {}, (),
                            Reviewed([]))
            if not any(name == "Helper" for _, _, name, _ in alone) or both:
                problems.append("the program's own calls at %s: alone %s, with the callee %s"
                                % (level, alone, both))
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
    print("every planted call was found, and the reviewed list's rules hold")


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    if len(sys.argv) in (3, 4) and sys.argv[1] == "--plant":
        plant(sys.argv[2], sys.argv[3] if len(sys.argv) > 3 else
              os.path.join(here, "imports.txt"))
        return
    if len(sys.argv) < 3:
        raise SystemExit(__doc__)
    source_dir, build_dir = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    listed = sys.argv[3] if len(sys.argv) > 3 else os.path.join(here, "allowed.txt")
    imports_path = sys.argv[4] if len(sys.argv) > 4 else os.path.join(here, "imports.txt")
    imports = Reviewed.read(imports_path)
    pairs = program_objects(source_dir, build_dir)
    missing = [o for _, o in pairs if not os.path.exists(o)]
    if missing:
        raise SystemExit("not built: %s (and %d more)" % (missing[0], len(missing) - 1))
    faults, unused = check(pairs, read_allowed(listed), system_procs(source_dir), imports)
    for source, rule, name, obj in faults:
        where = " (object %s)" % os.path.relpath(obj, build_dir) if obj else ""
        if rule == "unknown import":
            print("%s: unknown import: %s%s" % (source, name, where))
        else:
            print("calls outside the checked calls: %s: %s: %s%s" % (source, rule, name, where))
    if any(rule == "unknown import" for _, rule, _, _ in faults):
        print("each unknown import above: " + REVIEW)
    for source, name in unused:
        print("%s: allowed %s, but its object does not call it" % (listed, (source, name)))
    if faults or unused:
        sys.exit(1)
    print("%d objects: every import reviewed, every call by name, join and sync goes through "
          "the checked calls" % len(pairs))


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
"""Every call in the program's code that opens, makes, renames, removes or changes the mode of a
file by its name, outside the link layer (rt/safe_path.h), must be one of allowed_calls.txt:
a file below the data folder is reached only through the layer, which follows no link. Tests and
benchmarks are not program code. Comments, strings and #include lines are not read.

usage: links_check.py SOURCE_DIR [ALLOWED_LIST]
"""

import os
import re
import sys

SKIPPED_FOLDERS = {".git", "tests", "bench", "node_modules"}
SOURCE_ENDINGS = (".cpp", ".cc", ".c", ".h", ".hpp")

# Calls that take a name (resolved from the working folder or as it stands).
BY_NAME = ("open open64 creat fopen fopen64 freopen truncate truncate64 rename unlink remove mkdir "
           "rmdir chmod lchmod chown lchown utime utimes link symlink opendir scandir nftw ftw "
           "mkfifo mknod mkstemp mkostemp mkstemps mkdtemp tmpfile sqlite3_open sqlite3_open_v2 "
           "sqlite3_open16").split()
# The *at calls: by name only with AT_FDCWD as the folder (a folder's descriptor is the layer's
# way); renameat and linkat take two folders.
AT_CALLS = ("openat openat2 mkdirat unlinkat fchmodat fchownat utimensat mkfifoat mknodat "
            "renameat renameat2 linkat symlinkat name_to_handle_at").split()
STREAMS = "ifstream ofstream fstream wifstream wofstream wfstream filebuf".split()
# The std::filesystem calls that open, make, rename, remove or change a file or list a folder
# (the others only ask about a name, or work on its text).
FS_CALLS = {"directory_iterator", "recursive_directory_iterator", "create_directory",
            "create_directories", "create_hard_link", "create_symlink", "create_directory_symlink",
            "copy", "copy_file", "copy_symlink", "remove", "remove_all", "rename", "resize_file",
            "permissions", "last_write_time"}


def strip(src):
    """The source with comments, string and character literals blanked (line breaks kept) and
    preprocessor lines emptied."""
    out = []
    i, n = 0, len(src)
    at_line_start = True
    while i < n:
        c = src[i]
        if at_line_start and src[i:].lstrip(" \t").startswith("#"):
            # A directive, with its continued lines.
            j = i
            while True:
                k = src.find("\n", j)
                if k < 0:
                    k = n
                    break
                if src[k - 1] != "\\":
                    break
                j = k + 1
            out.append("\n" * src.count("\n", i, k))
            i = k
            continue
        at_line_start = False
        if src.startswith("//", i):
            j = src.find("\n", i)
            i = n if j < 0 else j
        elif src.startswith("/*", i):
            j = src.find("*/", i + 2)
            j = n if j < 0 else j + 2
            out.append("\n" * src.count("\n", i, j))
            i = j
        elif src.startswith('R"', i) and (i == 0 or not (src[i - 1].isalnum() or src[i - 1] == "_")):
            m = re.match(r'R"([^(\s]{0,16})\(', src[i:])
            if not m:
                out.append(c)
                i += 1
                continue
            end = src.find(")" + m.group(1) + '"', i)
            j = n if end < 0 else end + len(m.group(1)) + 2
            out.append('""' + "\n" * src.count("\n", i, j))
            i = j
        elif c == '"' or (c == "'" and not (i > 0 and (src[i - 1].isalnum()))):
            j = i + 1
            while j < n and src[j] != c and src[j] != "\n":
                j += 2 if src[j] == "\\" else 1
            out.append(c + c)
            i = j + 1
        else:
            if c == "\n":
                at_line_start = True
            out.append(c)
            i += 1
    return "".join(out)


def first_argument(text, open_paren):
    """The text of the first argument of the call whose "(" is at `open_paren`."""
    depth, j = 0, open_paren + 1
    while j < len(text):
        ch = text[j]
        if ch in "([{":
            depth += 1
        elif ch in ")]}":
            if depth == 0:
                break
            depth -= 1
        elif ch == "," and depth == 0:
            break
        j += 1
    return text[open_paren + 1:j].strip()


CALL = re.compile(r"(?<![\w.>$:])((?:::|std::)?)\s*\b(%s)\s*\(" % "|".join(BY_NAME + AT_CALLS))
FS = re.compile(r"\b(?:std::filesystem|fs)::(\w+)")
STREAM = re.compile(r"\b(?:std::)?(%s)\b" % "|".join(STREAMS))
# A name followed by "(" that is a declaration or definition, not a call: a type before it.
DECLARED = re.compile(r"(?:\b(?:int|void|bool|auto|int32_t|ssize_t|FILE\s*\*|DIR\s*\*)\s*)$")


def calls(text):
    """(line, call) of every call by name in the stripped `text`."""
    found = []

    def line_of(pos):
        return text.count("\n", 0, pos) + 1

    for m in CALL.finditer(text):
        name = m.group(2)
        before = text[max(0, m.start() - 40):m.start()]
        if not m.group(1) and DECLARED.search(before):
            continue
        paren = m.end() - 1
        arg = first_argument(text, paren)
        if not arg:
            continue  # a function of that name without arguments is no system call
        if name in AT_CALLS and arg != "AT_FDCWD":
            continue
        found.append((line_of(m.start()), name))
    for m in FS.finditer(text):
        if m.group(1) in FS_CALLS:
            found.append((line_of(m.start()), "std::filesystem::" + m.group(1)))
    for m in STREAM.finditer(text):
        found.append((line_of(m.start()), "std::" + m.group(1)))
    return found


def program_files(root):
    for base, dirs, files in os.walk(root):
        dirs[:] = sorted(d for d in dirs if d not in SKIPPED_FOLDERS and not d.startswith("build")
                         and not d.startswith("."))
        for f in sorted(files):
            if f.endswith(SOURCE_ENDINGS):
                path = os.path.join(base, f)
                yield os.path.relpath(path, root).replace(os.sep, "/"), path


def read_allowed(path):
    """{(file, call): reason} from the list: "file | call | reason" a line, # for comments."""
    allowed = {}
    with open(path, encoding="utf-8") as f:
        for number, line in enumerate(f, 1):
            line = line.strip()
            if not line or line.startswith("#"):
                continue
            parts = [p.strip() for p in line.split("|")]
            if len(parts) != 3 or not all(parts):
                raise SystemExit("%s:%d: expected \"file | call | reason\"" % (path, number))
            allowed[(parts[0], parts[1])] = parts[2]
    return allowed


SELF_TEST = r'''
#include <fstream>  // std::ofstream in an include line
// ::unlink("a") in a comment
/* ::rename("a", "b"); and
   std::ofstream f("x"); across lines */
const char* s = "::open(\"x\", 0)";  const char* r = R"(::mkdir("y"))";
int OpenMe() { return 0; }
bool open();
int n = open();
int a = ::openat(dir, "x", 0);
int b = ::openat(AT_FDCWD, "x", 0);
int c = ::unlink(
    name.c_str());
std::ifstream in(path);
fs::remove_all(p, ec);
bool e = fs::exists(p);
x.open("y"); y->rename("z");
'''


def self_test():
    """The scanner against a known text: what it must find, and what it must not."""
    found = [name for _, name in calls(strip(SELF_TEST))]
    want = ["openat", "unlink", "std::filesystem::remove_all", "std::ifstream"]
    if found != want:
        raise SystemExit("the scanner is broken: found %r, not %r" % (found, want))


def main():
    if len(sys.argv) < 2:
        raise SystemExit(__doc__)
    self_test()
    root = os.path.abspath(sys.argv[1])
    listed = sys.argv[2] if len(sys.argv) > 2 else os.path.join(os.path.dirname(__file__),
                                                                "allowed_calls.txt")
    allowed = read_allowed(listed)
    used, refused = set(), []
    for rel, path in program_files(root):
        with open(path, encoding="utf-8", errors="replace") as f:
            text = strip(f.read())
        for line, name in calls(text):
            if (rel, name) in allowed:
                used.add((rel, name))
            else:
                refused.append("%s:%d: %s by name, outside rt/safe_path.h" % (rel, line, name))
    stale = ["%s | %s: listed in %s but no longer called" % (f, c, os.path.basename(listed))
             for f, c in sorted(set(allowed) - used)]
    for text in refused + stale:
        print(text)
    if refused or stale:
        print("%d call(s) by name not allowed, %d stale entr(y/ies)" % (len(refused), len(stale)))
        return 1
    print("%d entr(y/ies) of the list in use; every other call goes through the layer" % len(used))
    return 0


if __name__ == "__main__":
    sys.exit(main())

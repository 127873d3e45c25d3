#!/usr/bin/env python3
"""scripts/run's start without a build: its stamp of the sources (scripts/sources-stamp) changes
with what the build reads and with nothing else. A checkout of a few files, as a git checkout and
as a plain copy, has scripts/run with a stand-in program, `scripts/deps` and `cmake` that only
note that they ran: a data folder made in the checkout (a relative `/data=maildir`), the program's
output and a document changed start the program again without a build; a changed, new or removed
source runs the build first.

usage: sources_stamp_e2e.py SCRIPTS_FOLDER
"""

import os
import shutil
import subprocess
import sys
import tempfile
import unittest

SCRIPTS = None
FILES = {
    "CMakeLists.txt": "add_subdirectory(rt)\n",
    "cmake/Project.cmake": "set(X 1)\n",
    "rt/CMakeLists.txt": "file(GLOB S *.cpp)\n",
    "rt/a.cpp": "int a;\n",
    "rt/tests/a_test.cpp": "int t;\n",
    "README.md": "# readme\n",
    "docs/design.md": "# design\n",
    ".gitignore": "/build/\n/Data/\n",
}
STAND_IN = "#!/bin/sh\necho \"%s $*\" >>\"%s\"\n"


def write(path, text):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w") as f:
        f.write(text)


def append(path, text="// more\n"):
    with open(path, "a") as f:
        f.write(text)


class SourcesStamp(unittest.TestCase):
    def make(self, git):
        self.tmp = tempfile.TemporaryDirectory(prefix="sources-stamp-")
        self.addCleanup(self.tmp.cleanup)
        top = self.repo = os.path.join(self.tmp.name, "checkout")
        self.calls = os.path.join(self.tmp.name, "calls")
        for name, text in FILES.items():
            write(os.path.join(top, name), text)
        # The build's steps only note that they ran; the "program" says it ran with its switches.
        write(os.path.join(top, "scripts", "deps"), STAND_IN % ("deps", self.calls))
        for name in ("run", "sources-stamp"):
            shutil.copy2(os.path.join(SCRIPTS, name), os.path.join(top, "scripts", name))
        bin_dir = os.path.join(self.tmp.name, "bin")
        write(os.path.join(bin_dir, "cmake"), STAND_IN % ("cmake", self.calls))
        program = os.path.join(top, "build", "release", "app", "mailserver")
        write(program, "#!/bin/sh\necho \"mailserver $* in $(pwd -P)\" >>\"%s\"\n" % self.calls)
        for path in (os.path.join(top, "scripts", "deps"), os.path.join(bin_dir, "cmake"), program):
            os.chmod(path, 0o755)
        self.env = dict(os.environ, PATH=bin_dir + os.pathsep + os.environ["PATH"])
        if git:
            def run_git(*args):
                subprocess.run(["git", "-c", "user.name=t", "-c", "user.email=t@example.test",
                                *args], cwd=top, check=True, capture_output=True)
            run_git("init", "-q")
            run_git("add", "-A")
            run_git("commit", "-q", "-m", "sources")

    def start(self, cwd=None):
        """Runs scripts/run from `cwd` (the checkout's top) with a relative data folder; True
        when it built first. The program runs in the folder scripts/run was started from."""
        cwd = cwd or self.repo
        if os.path.exists(self.calls):
            os.remove(self.calls)
        subprocess.run([os.path.join(self.repo, "scripts", "run"), "/data=maildir"],
                       cwd=cwd, env=self.env, check=True, timeout=120)
        with open(self.calls) as f:
            calls = f.read().splitlines()
        self.assertEqual(calls[-1], "mailserver /data=maildir in " + os.path.realpath(cwd))
        return any(c.startswith("cmake ") for c in calls)

    def check(self, git):
        self.make(git)
        self.assertTrue(self.start())  # no stamp yet: the first start builds
        self.assertFalse(self.start())
        top = self.repo
        # (what is done, whether the build must run); a start that builds is followed by one
        # that must not, so each build's stamp is seen to be kept.
        cases = [
            ("a data folder made", lambda: write(os.path.join(top, "maildir", "Options.xml"), "x"),
             False),
            ("a source changed", lambda: append(os.path.join(top, "rt", "a.cpp")), True),
            ("a message stored in the data folder",
             lambda: write(os.path.join(top, "maildir", "MailBoxes", "alice", "1.eml"), "x"),
             False),
            ("a test source changed",
             lambda: append(os.path.join(top, "rt", "tests", "a_test.cpp")), True),
            ("a file of the data folder grown",
             lambda: append(os.path.join(top, "maildir", "Options.xml")), False),
            ("a new source its folder's glob takes in",
             lambda: write(os.path.join(top, "rt", "b.cpp"), "int b;\n"), True),
            ("the default data folder",
             lambda: write(os.path.join(top, "Data", "Options.xml"), "x"), False),
            ("a cmake file changed", lambda: append(os.path.join(top, "cmake", "Project.cmake")),
             True),
            ("the output kept in a file", lambda: write(os.path.join(top, "run.log"), "x"), False),
            ("the top CMakeLists.txt changed", lambda: append(os.path.join(top, "CMakeLists.txt")),
             True),
            ("a document changed", lambda: append(os.path.join(top, "README.md")), False),
            ("the dependency script changed", lambda: append(
                os.path.join(top, "scripts", "deps"), "# more\n"), True),
            ("the build folder", lambda: write(os.path.join(top, "build", "release", "x.o"), "x"),
             False),
            ("a source removed", lambda: os.remove(os.path.join(top, "rt", "a.cpp")), True),
            ("nothing", lambda: None, False),
        ]
        for what, change, builds in cases:
            with self.subTest(what=what, git=git):
                change()
                self.assertEqual(self.start(), builds)
        elsewhere = os.path.join(self.tmp.name, "office")
        os.mkdir(elsewhere)
        self.assertFalse(self.start(elsewhere))

    def test_in_a_git_checkout(self):
        if not shutil.which("git"):
            self.skipTest("git is missing")
        self.check(git=True)

    def test_in_a_copy_without_git(self):
        self.check(git=False)


def main():
    global SCRIPTS
    if len(sys.argv) < 2:
        print(__doc__)
        return 2
    SCRIPTS = os.path.abspath(sys.argv[1])
    prog = unittest.main(argv=[sys.argv[0]] + sys.argv[2:], exit=False, verbosity=2)
    return 0 if prog.result.wasSuccessful() else 1


if __name__ == "__main__":
    sys.exit(main())

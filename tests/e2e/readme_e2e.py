#!/usr/bin/env python3
"""The README's Quick start as printed: the switches of its `scripts/run` line start the real
program (in a network namespace of its own, so that its fixed ports are free), with the data
folder the wizard would write for the answers the README gives; the listening lines it quotes are
printed, and its command lines, pasted into a shell as they stand (PASSWORD put in), send a
message and fetch it with the result the README says.

usage: readme_e2e.py MAILSERVER README    (re-runs itself under unshare; exit 77 = skipped)
"""

import mailbox
import os
import re
import shutil
import smtplib
import subprocess
import sys
import tempfile
import unittest

import mailserver_e2e as base

SKIP = 77
README = None
PASSWORD = "wonderland"

# What the wizard writes for the README's answers: a permanent connection, direct sending, no
# collecting, the domain example.test, the mailbox alice, the POP rule for 127/8. The servers
# listen on every address (the wizard's default).
OPTIONS = """<?xml version="1.0"?>
<group>
<data>
  <postmastername>Postmaster</postmastername>
  <postmasteremail>postmaster@example.test</postmasteremail>
  <connectiontype>1</connectiontype>
  <sendtype>1</sendtype>
  <collecttype>0</collecttype>
  <tipsdisabled>1</tipsdisabled>
  <wizarddontload>1</wizarddontload>
</data>
</group>
"""


def quick_start(text):
    """The Quick start section's text."""
    start = text.index("## Quick start")
    return text[start:text.index("\n## ", start + 1)]


class QuickStart(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory(prefix="readme-e2e-")
        self.cwd = self.tmp.name
        data = os.path.join(self.cwd, "Data")
        os.mkdir(data, 0o700)
        base.write(os.path.join(data, "Options.xml"), OPTIONS)
        base.write(os.path.join(data, "Domains.xml"), base.DOMAINS)
        base.write(os.path.join(data, "MailBoxes.xml"), base.MAILBOXES.replace("wonderland", PASSWORD))
        base.write(os.path.join(data, "IpRulesPOP.xml"), base.POP_RULES)
        with open(README, encoding="utf-8") as f:
            self.text = quick_start(f.read())

    def tearDown(self):
        self.tmp.cleanup()

    def test_the_quick_start_runs_as_printed(self):
        run = re.search(r"^ {4}scripts/run(( /\S+)*)\s*$", self.text, re.M)
        self.assertIsNotNone(run, "the Quick start's scripts/run line")
        switches = run.group(1).split()
        # Its command lines: each a whole line of the indented block, pasted as it stands.
        commands = [l.strip() for l in self.text.splitlines() if l.strip().startswith("python3 -c ")]
        self.assertEqual(len(commands), 2, commands)
        server = base.Server(self.cwd, *switches)
        try:
            for line in re.findall(r"`(mailserver: \w+ server listening on [^`]+)`", self.text):
                server.wait_line("^" + re.escape(line) + "$", base.START_WAIT)
            server.wait_line(r"^mailserver: POP3 server listening on 0\.0\.0\.0:2110$", base.START_WAIT)
            outputs = []
            for command in commands:
                done = subprocess.run(["bash", "-c", command.replace("PASSWORD", PASSWORD)],
                                      capture_output=True, text=True, timeout=base.WAIT)
                self.assertEqual(done.returncode, 0, (command, done.stderr))
                outputs.append(done.stdout.strip())
            said = re.search(r"The second prints `([^`]+)`", self.text)
            self.assertIsNotNone(said)
            self.assertRegex(outputs[1], "^" + re.escape(said.group(1)).replace("SIZE", r"\d+") + "$")
        finally:
            server.stop()
        self.assertEqual(server.errors(), "")


class MailPrograms(unittest.TestCase):
    """The mail programs' settings of the README ("Setting up a mail program"), as written."""

    def setUp(self):
        QuickStart.setUp(self)
        with open(README, encoding="utf-8") as f:
            self.readme = f.read()

    def tearDown(self):
        self.tmp.cleanup()

    def tool(self, name):
        if shutil.which(name):
            return
        if os.environ.get("CI") == "true":
            self.fail("%s is missing (scripts/deps installs it)" % name)
        self.skipTest("%s is missing" % name)

    def test_the_fetchmail_line_makes_a_mailbox_a_mail_program_reads(self):
        self.tool("fetchmail")
        lines = [l.strip() for l in self.readme.splitlines() if l.strip().startswith("poll ")]
        self.assertEqual(len(lines), 1, lines)
        home = os.path.join(self.cwd, "home")
        os.mkdir(home, 0o700)
        rc = os.path.join(home, ".fetchmailrc")
        with open(rc, "w") as f:
            f.write(lines[0].replace("PASSWORD", PASSWORD) + "\n")
        os.chmod(rc, 0o600)
        if "formail" in lines[0]:
            self.tool("formail")
        switches = re.search(r"^ {4}scripts/run(( /\S+)*)\s*$", self.text, re.M).group(1).split()
        server = base.Server(self.cwd, *switches)
        try:
            server.wait_line(r"^mailserver: POP3 server listening on 0\.0\.0\.0:2110$",
                             base.START_WAIT)
            smtp_port = int(server.wait_line(r"SMTP server listening on 0\.0\.0\.0:(\d+)$",
                                             base.START_WAIT).group(1))
            bodies = ["Hello\r\n", "From the first line on, a line that begins so.\r\nBye\r\n"]
            with smtplib.SMTP("127.0.0.1", smtp_port, timeout=base.WAIT) as smtp:
                for n, body in enumerate(bodies, 1):
                    smtp.sendmail("bob@elsewhere.test", ["alice@example.test"],
                                  "Subject: test %d\r\n\r\n%s" % (n, body))
            done = subprocess.run(["fetchmail"], cwd=self.cwd, capture_output=True, text=True,
                                  env=dict(os.environ, HOME=home), timeout=base.START_WAIT)
            self.assertEqual(done.returncode, 0, (done.stdout, done.stderr))
        finally:
            server.stop()
        box = mailbox.mbox(os.path.join(self.cwd, "alice.mbox"), create=False)
        messages = list(box)
        box.close()
        self.assertEqual([m["Subject"] for m in messages], ["test 1", "test 2"])
        for m in messages:
            self.assertTrue(m.get_from(), m)  # each had its own "From " line
        self.assertEqual(messages[0].get_payload().strip(), "Hello")
        # A body line that begins with "From " stays in its message (quoted as ">From ").
        second = messages[1].get_payload()
        self.assertIn("From the first line on", second)
        self.assertIn("Bye", second)


def main():
    global README
    if len(sys.argv) < 3:
        print(__doc__)
        return 2
    if os.environ.get("README_E2E_NETNS") != "1":
        if not shutil.which("unshare"):
            if os.environ.get("CI") == "true":
                print("failed: unshare missing (CI=true)")
                return 1
            print("skipped: unshare missing")
            return SKIP
        flag = "-n" if os.getuid() == 0 else "-rn"
        probe = subprocess.run(["unshare", flag, "true"], capture_output=True)
        if probe.returncode != 0:
            print("skipped: no network namespace (%s)" % probe.stderr.decode().strip())
            return SKIP
        env = dict(os.environ, README_E2E_NETNS="1")
        return subprocess.run(["unshare", flag, sys.executable, *sys.argv], env=env).returncode
    subprocess.run(["ip", "link", "set", "lo", "up"], check=True)
    base.BINARY = os.path.abspath(sys.argv[1])
    README = os.path.abspath(sys.argv[2])
    prog = unittest.main(argv=[sys.argv[0]] + sys.argv[3:], exit=False, verbosity=2)
    return 0 if prog.result.wasSuccessful() else 1


if __name__ == "__main__":
    sys.exit(main())

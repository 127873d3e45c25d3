#!/usr/bin/env python3
"""The README's Quick start as printed: the switches of its `scripts/run` line start the real
program (in a network namespace of its own, so that its fixed ports are free), with the data
folder the wizard would write for the answers the README gives; the listening lines it quotes are
printed, and its command lines, pasted into a shell as they stand (PASSWORD put in), send a
message and fetch it with the result the README says. The namespace gives this machine the
office address of the README's example, so the POP rules it says to make are tried from this
machine (through 127.0.0.1 and through its own address), from a workstation of that network and
from an address outside it. The mail programs' settings of the README run as they stand.

usage: readme_e2e.py MAILSERVER README    (re-runs itself under unshare; exit 77 = skipped)
"""

import fnmatch
import http.client
import mailbox
import os
import poplib
import re
import shutil
import signal
import smtplib
import socket
import stat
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


QUAD = r"\d+\.\d+\.\d+\.\d+"
OUTSIDE = "198.51.100.7"  # an address of the test's network namespace that no rule allows


def pop_rules(text):
    """The POP rules the Quick start's step 2 says to make: each "A to B" range, "Allowed"."""
    step = text[text.index("\n2. "):text.index("\n3. ")]
    ranges = list(dict.fromkeys(re.findall(r"(%s) to\s+(%s)" % (QUAD, QUAD), step)))
    items = "".join("<item>\n  <allowstr>Allowed</allowstr>\n  <startipstr>%s</startipstr>\n"
                    "  <endipstr>%s</endipstr>\n</item>\n" % r for r in ranges)
    return ranges, '<?xml version="1.0"?>\n<queue>\n%s</queue>\n' % items


def unnamed_files(data, readme):
    """The names at the top of the data folder that the README does not name in backticks (a
    folder as `Name/`, a pattern such as `*.Tps-wal` for the names it matches)."""
    named = set(re.findall(r"`([^`\s]+)`", readme))
    return sorted(n for n in os.listdir(data)
                  if n not in named and n + "/" not in named
                  and not any("*" in p and fnmatch.fnmatchcase(n, p) for p in named))


def address_number(quad):
    return int.from_bytes(bytes(int(p) for p in quad.split(".")), "big")


def address_text(number):
    return ".".join(str(b) for b in number.to_bytes(4, "big"))


def indented_block(text, first):
    """The lines of the README's indented sample that begins with the line `first`, unindented."""
    lines = text.splitlines()
    start = lines.index("    " + first)
    block = []
    for line in lines[start:]:
        if not line.startswith("    "):
            break
        block.append(line[4:])
    return block


def start_with_mail(test, bodies):
    """Starts the program with the Quick start's switches in `test.cwd`; once both ports listen,
    mails alice each of `bodies` ("Subject: test N"). Returns the run and its POP3 port."""
    switches = re.search(r"^ {4}scripts/run(( /\S+)*)\s*$", test.text, re.M).group(1).split()
    server = base.Server(test.cwd, *switches)
    try:
        pop = int(server.wait_line(r"^mailserver: POP3 server listening on 0\.0\.0\.0:(\d+)$",
                                   base.START_WAIT).group(1))
        smtp = int(server.wait_line(r"^mailserver: SMTP server listening on 0\.0\.0\.0:(\d+)$",
                                    base.START_WAIT).group(1))
        with smtplib.SMTP("127.0.0.1", smtp, timeout=base.WAIT) as s:
            for n, body in enumerate(bodies, 1):
                s.sendmail("bob@elsewhere.test", ["alice@example.test"],
                           "Subject: test %d\r\n\r\n%s" % (n, body))
    except BaseException:
        server.stop()
        raise
    return server, pop


class POP3From(poplib.POP3):
    """A POP3 client that connects from the local address `source` (None: the system's choice)."""

    def __init__(self, host, port, source):
        self.source = (source, 0) if source else None
        super().__init__(host, port, timeout=base.WAIT)

    def _create_socket(self, timeout):
        return socket.create_connection((self.host, self.port), timeout, self.source)


class QuickStart(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory(prefix="readme-e2e-")
        self.cwd = self.tmp.name
        data = os.path.join(self.cwd, "Data")
        os.mkdir(data, 0o700)
        base.write(os.path.join(data, "Options.xml"), OPTIONS)
        base.write(os.path.join(data, "Domains.xml"), base.DOMAINS)
        base.write(os.path.join(data, "MailBoxes.xml"), base.MAILBOXES.replace("wonderland", PASSWORD))
        with open(README, encoding="utf-8") as f:
            self.text = quick_start(f.read())
        self.ranges, rules = pop_rules(self.text)
        base.write(os.path.join(data, "IpRulesPOP.xml"), rules)

    def tearDown(self):
        self.tmp.cleanup()

    def readme_text(self):
        with open(README, encoding="utf-8") as f:
            return f.read()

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
            # "of about N bytes": the message with the server's Received: line.
            about = int(re.search(r"of about (\d+) bytes", self.text).group(1))
            size = int(re.search(r"(\d+)\)$", outputs[1]).group(1))
            self.assertLess(abs(size - about), 60, outputs[1])
        finally:
            # Step 4: Ctrl-C stops it (a normal close: status 0).
            status, _ = server.stop(signal.SIGINT)
        self.assertEqual(server.errors(), "")
        self.assertRegex(self.text, r"\n4\. Ctrl-C stops it\.")
        self.assertEqual(status, 0)
        # Everything it keeps is in ./Data, each file and folder there readable by its owner
        # only (those the test wrote before the start too), MailBoxes.xml among them.
        self.assertIn("Everything it keeps is in `./Data`", self.text)
        self.assertEqual(os.listdir(self.cwd), ["Data"])
        modes = {}
        for top, folders, files in os.walk(os.path.join(self.cwd, "Data")):
            for name in [top] + [os.path.join(top, f) for f in folders + files]:
                modes[os.path.relpath(name, self.cwd)] = stat.S_IMODE(os.lstat(name).st_mode)
        self.assertIn("Data/MailBoxes.xml", modes)
        self.assertEqual(unnamed_files(os.path.join(self.cwd, "Data"), self.readme_text()), [])
        # The logs below Logs/: the SMTP server's as XML, the POP3 server's (and the collecting
        # log, once it has a line) as text.
        self.assertIn("Data/Logs/LogSMTPServer.xml", modes)
        self.assertIn("Data/Logs/LogPOPServer.txt", modes)
        self.assertIn("the logs below `Logs/` (the SMTP client's and server's as XML, the POP3 "
                      "server's and the collecting log as text, `LogPOPServer.txt` and "
                      "`LogPOPCollect.txt`", " ".join(self.readme_text().split()))
        self.assertEqual({n: oct(m) for n, m in modes.items() if m & 0o077}, {})

    def test_the_office_fetches_its_mail_and_another_address_is_refused_as_the_readme_says(self):
        # This machine's address as the Quick start's example gives it (`inet A/N`); the
        # namespace holds it, a workstation of its network and an address outside every rule.
        inet = re.search(r"`inet (%s)/(\d+)`" % QUAD, self.text)
        self.assertIsNotNone(inet, "the Quick start's example address")
        here, bits = inet.group(1), int(inet.group(2))
        network = address_number(here) & ~((1 << (32 - bits)) - 1) & 0xFFFFFFFF
        workstation = address_text(network + 77)
        outside = OUTSIDE
        for a in ("%s/%d" % (here, bits), workstation + "/32", outside + "/32"):
            subprocess.run(["ip", "addr", "replace", a, "dev", "lo"], check=True)
        # `ip -4 addr` shows this machine's address as the README quotes it.
        shown = subprocess.run(["ip", "-4", "addr"], capture_output=True, text=True, check=True)
        self.assertIn(inet.group(0).strip("`"), shown.stdout)
        ranges = [(address_number(a), address_number(b)) for a, b in self.ranges]
        inside = lambda a: any(lo <= address_number(a) <= hi for lo, hi in ranges)
        self.assertTrue(inside("127.0.0.1") and inside(here) and inside(workstation), self.ranges)
        self.assertFalse(inside(outside), self.ranges)

        server, pop = start_with_mail(self, ["Hi\r\n"])
        try:
            # This machine through 127.0.0.1 and through the address the client wizard gives,
            # and a workstation of the office: each logs in and sees the message.
            for server_address, source in (("127.0.0.1", None), (here, None), (here, workstation)):
                p = POP3From(server_address, pop, source)
                try:
                    p.user("alice")
                    p.pass_(PASSWORD)
                    self.assertEqual(p.stat()[0], 1, (server_address, source))
                finally:
                    p.quit()
            # An address no rule allows: the connection is closed at once, before any greeting.
            with socket.create_connection((here, pop), timeout=base.WAIT,
                                          source_address=(outside, 0)) as c:
                try:
                    said = c.recv(100)
                except ConnectionResetError:
                    said = b""
                self.assertEqual(said, b"")
            # A mail program on a workstation, set up as the README's mpop sample with the
            # address the client wizard gives: it takes the message home.
            if shutil.which("mpop") or os.environ.get("CI") == "true":
                home = os.path.join(self.cwd, "home")
                os.mkdir(home, 0o700)
                rc = os.path.join(home, ".mpoprc")
                with open(rc, "w") as f:
                    f.write("\n".join(indented_block(self.readme_text(), "account default"))
                            .replace("PASSWORD", PASSWORD).replace("127.0.0.1", here) + "\n")
                os.chmod(rc, 0o600)
                done = subprocess.run(["mpop", "--source-ip=" + workstation], cwd=self.cwd,
                                      capture_output=True, text=True, timeout=base.START_WAIT,
                                      env=dict(os.environ, HOME=home))
                self.assertEqual(done.returncode, 0, (done.stdout, done.stderr))
                box = mailbox.mbox(os.path.join(home, "alice.mbox"), create=False)
                self.assertEqual([m["Subject"] for m in box], ["test 1"])
                box.close()
        finally:
            server.stop()
        self.assertEqual(server.errors(), "")
        log = base.read(os.path.join(self.cwd, "Data", "Logs", "LogPOPServer.txt"))
        with open(README, encoding="utf-8") as f:
            readme = f.read()
        # The README's example of the line, and the line for the refused address.
        example = re.search(r'"(Warning: Address \[(%s)\] \((\d+)\) disallowed\.)"' % QUAD,
                            re.sub(r"\n +", " ", readme))
        self.assertIsNotNone(example, "the README's example of the refusal's log line")
        self.assertEqual(address_number(example.group(2)), int(example.group(3)))
        self.assertIn("Warning: Address [%s] (%d) disallowed." % (outside, address_number(outside)),
                      log)
        for allowed in ("127.0.0.1", here, workstation):
            self.assertNotIn("[%s]" % allowed + " (", log)
            self.assertIn("the connection from %s On SockID" % allowed, log)  # its QUIT


    def test_an_smtp_caller_a_rule_blocks_gets_the_line_the_readme_quotes_and_is_closed(self):
        with open(README, encoding="utf-8") as f:
            readme = " ".join(f.read().split())
        line = re.search(r'an SMTP caller an IP rule or the automatic blocking refuses gets '
                         r'one line first \("([^"]+)"\), a POP3 caller no rule allows gets none',
                         readme)
        self.assertIsNotNone(line)
        subprocess.run(["ip", "addr", "replace", OUTSIDE + "/32", "dev", "lo"], check=True)
        base.write(os.path.join(self.cwd, "Data", "IpRulesSMTP.xml"),
                   '<?xml version="1.0"?>\n<queue>\n<item>\n  <allowstr>Blocked</allowstr>\n'
                   '  <startipstr>%s</startipstr>\n  <endipstr>%s</endipstr>\n</item>\n</queue>\n'
                   % (OUTSIDE, OUTSIDE))
        server = base.Server(self.cwd, "/smtpport=0", "/popport=0")
        try:
            smtp = int(server.wait_line(r"SMTP server listening on 0\.0\.0\.0:(\d+)$",
                                        base.START_WAIT).group(1))
            with socket.create_connection(("127.0.0.1", smtp), timeout=base.WAIT,
                                          source_address=(OUTSIDE, 0)) as c:
                said = b""
                for _ in range(100):  # until the server closes; each read waits WAIT at most
                    try:
                        chunk = c.recv(1000)
                    except ConnectionResetError:
                        break
                    if not chunk:
                        break
                    said += chunk
            self.assertEqual(said.decode(), line.group(1).replace("a.b.c.d", OUTSIDE) + "\r\n")
        finally:
            server.stop()


class MailPrograms(unittest.TestCase):
    """The mail programs' settings of the README ("Setting up a mail program"), as written."""

    def setUp(self):
        QuickStart.setUp(self)
        with open(README, encoding="utf-8") as f:
            self.readme = f.read()
        self.home = os.path.join(self.cwd, "home")
        os.mkdir(self.home, 0o700)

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
        if "formail" in lines[0]:
            self.tool("formail")
        self.fetch("fetchmail", ".fetchmailrc", lines, os.path.join(self.cwd, "alice.mbox"))

    def test_the_mpoprc_sample_makes_a_mailbox_a_mail_program_reads(self):
        self.tool("mpop")
        lines = indented_block(self.readme, "account default")
        self.assertIn("host 127.0.0.1", lines)
        self.fetch("mpop", ".mpoprc", lines, os.path.join(self.home, "alice.mbox"))

    def test_untold_the_programs_ask_for_tls_and_fetch_nothing(self):
        """What the README says each sample's no-TLS settings are for: without them fetchmail
        stops at the server's answer to STLS, and mpop refuses to log in."""
        self.tool("fetchmail")
        self.tool("mpop")
        poll = [l.strip() for l in self.readme.splitlines() if l.strip().startswith("poll ")][0]
        readme = " ".join(self.readme.split())
        fetchmail_says = re.search(r'fetchmail 6\.4 asks for STLS unless told, which the server '
                                   r'answers with "([^"]+)", and stops: "([^"]+)"', readme)
        mpop_says = re.search(r'mpop refuses a plain login over a connection without TLS unless '
                              r'told: "([^"]+)"', readme)
        self.assertIsNotNone(fetchmail_says)
        self.assertIsNotNone(mpop_says)
        mpoprc = [l for l in indented_block(self.readme, "account default") if l != "auth user"]
        # (command, its settings file, the settings without the no-TLS part, what it says);
        # fetchmail names the server's answer only when asked to tell all (-v).
        cases = [(["fetchmail", "-v"], ".fetchmailrc", [poll.replace(" sslproto ''", "")],
                  fetchmail_says.groups()),
                 (["mpop"], ".mpoprc", mpoprc, mpop_says.groups())]
        server, _ = start_with_mail(self, ["Hi\r\n"])
        try:
            box = os.path.join(self.cwd, "Data", "MailBoxes", "alice")
            stored = sorted(os.listdir(box))
            self.assertTrue(stored)
            for command, rc_name, lines, says in cases:
                with self.subTest(program=command[0]):
                    self.settings(rc_name, lines, 0o600)
                    done = self.run_program(command)
                    self.assertNotEqual(done.returncode, 0)
                    for said in says:
                        self.assertIn(said, done.stdout + done.stderr)
        finally:
            server.stop()
        self.assertEqual(sorted(os.listdir(box)), stored)  # nothing fetched, nothing deleted

    def settings(self, rc_name, lines, mode):
        """Writes the sample's `lines` (PASSWORD put in) as the settings file `rc_name` of the
        test's home folder, with `mode`."""
        rc = os.path.join(self.home, rc_name)
        with open(rc, "w") as f:
            f.write("\n".join(lines).replace("PASSWORD", PASSWORD) + "\n")
        os.chmod(rc, mode)
        return rc

    def run_program(self, command):
        return subprocess.run(command, cwd=self.cwd, capture_output=True, text=True,
                              env=dict(os.environ, HOME=self.home), timeout=base.START_WAIT)

    def fetch(self, program, rc_name, lines, mbox):
        """Writes the sample as the program's settings in a home folder of the test's own, sends
        alice two messages and runs the program: the mailbox file `mbox` then holds both, each as
        a mail program reads it. A settings file others may read is refused first, as the README
        says."""
        rc = self.settings(rc_name, lines, 0o644)
        server, pop = start_with_mail(
            self, ["Hello\r\n", "From the first line on, a line that begins so.\r\nBye\r\n"])
        try:
            self.assertEqual(pop, 2110)
            refused = self.run_program([program])
            self.assertNotEqual(refused.returncode, 0, (refused.stdout, refused.stderr))
            self.assertFalse(os.path.exists(mbox))
            os.chmod(rc, 0o600)
            done = self.run_program([program])
            self.assertEqual(done.returncode, 0, (done.stdout, done.stderr))
        finally:
            server.stop()
        box = mailbox.mbox(mbox, create=False)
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


class FirstStart(unittest.TestCase):
    """"The first start": headless on a folder without a data folder."""

    def test_headless_on_a_new_data_folder_it_says_what_is_missing_and_runs_on(self):
        with open(README, encoding="utf-8") as f:
            readme = " ".join(f.read().split())
        self.assertIn('it says so at start ("The configuration is incomplete: ...", saying where '
                      'to set it: on a new data folder these are its defaults, which the wizard '
                      'sets) and runs on with what it has', readme)
        self.assertIn("It is created (mode 0700) when missing", readme)
        with tempfile.TemporaryDirectory(prefix="readme-e2e-") as cwd:
            server = base.Server(cwd, "/smtpport=0", "/popport=0")
            try:
                said = server.wait_line(r"^mailserver: The configuration is incomplete: .*",
                                        base.START_WAIT).group(0)
                for where in ("a new data folder's defaults", "Configuration Wizard",
                              "Tools > Options", "runs on"):
                    self.assertIn(where, said)
                smtp = int(server.wait_line(r"SMTP server listening on 0\.0\.0\.0:(\d+)$",
                                            base.START_WAIT).group(1))
                with smtplib.SMTP("127.0.0.1", smtp, timeout=base.WAIT) as s:
                    self.assertEqual(s.noop()[0], 250)
            finally:
                self.assertEqual(server.stop()[0], 0)
            self.assertEqual(stat.S_IMODE(os.stat(os.path.join(cwd, "Data")).st_mode), 0o700)


class WithConsole(base.Server):
    """A run of the program with its console (base.Server runs it without)."""

    def __init__(self, cwd, *switches):
        self.proc = subprocess.Popen([base.BINARY, *switches], cwd=cwd, stdout=subprocess.PIPE,
                                     stderr=subprocess.STDOUT)
        self.lines = []
        self._buffer = b""
        self._errors = ""


class ConsoleToken(unittest.TestCase):
    """"The address's token is kept in the data folder (`ConsoleToken.txt`, readable by its
    owner only), so a bookmarked address opens the console after a restart too; `/newtoken`
    makes a new one (the old address stops working)"."""

    def setUp(self):
        QuickStart.setUp(self)

    def tearDown(self):
        self.tmp.cleanup()

    def token(self, *switches):
        """The token of the address a run prints, and how that run's console answers each of
        the addresses of the earlier runs (the HTTP status) while it runs."""
        server = WithConsole(self.cwd, "/smtpport=0", "/popport=0", *switches)
        try:
            token = server.wait_line(r"^Console: http://127\.0\.0\.1:8025/\?token=(\S+)$",
                                     base.START_WAIT).group(1)
            answers = {}
            for earlier in self.tokens + [token]:
                c = http.client.HTTPConnection("127.0.0.1", 8025, timeout=base.WAIT)
                try:
                    c.request("GET", "/?token=" + earlier)
                    answers[earlier] = c.getresponse().status
                finally:
                    c.close()
        finally:
            self.assertEqual(server.stop()[0], 0)
        self.tokens.append(token)
        return token, answers

    def test_the_token_stays_across_starts_until_newtoken_makes_another(self):
        with open(README, encoding="utf-8") as f:
            said = " ".join(self.__class__.__doc__.split())[1:-2]  # the quoted sentence
            self.assertIn(said, " ".join(f.read().split()))
        self.tokens = []
        # The trace of /debugtrace=FILE: its owner's alone, without the token; through a link
        # it is not written.
        trace = os.path.join(self.cwd, "trace.txt")
        first, answers = self.token("/debugtrace=" + trace)
        self.assertEqual(answers, {first: 303})  # into a session
        kept = os.path.join(self.cwd, "Data", "ConsoleToken.txt")
        self.assertEqual(stat.S_IMODE(os.stat(kept).st_mode), 0o600)
        self.assertEqual(stat.S_IMODE(os.stat(trace).st_mode), 0o600)
        with open(trace, "rb") as f:
            traced = f.read()
        self.assertIn(b"Console", traced)
        self.assertNotIn(first.encode(), traced)
        outside = os.path.join(self.cwd, "outside.txt")
        with open(outside, "w") as f:
            f.write("as it was\n")
        os.symlink(outside, os.path.join(self.cwd, "link.txt"))
        again, answers = self.token("/debugtrace=" + os.path.join(self.cwd, "link.txt"))
        with open(outside) as f:
            self.assertEqual(f.read(), "as it was\n")
        self.assertEqual(again, first)
        self.assertEqual(answers[first], 303)
        # With the console too, the README names every file the program keeps.
        with open(README, encoding="utf-8") as f:
            self.assertEqual(unnamed_files(os.path.join(self.cwd, "Data"), f.read()), [])
        new, answers = self.token("/newtoken")
        self.assertNotEqual(new, first)
        self.assertEqual(answers, {first: 403, new: 303})
        self.assertEqual(self.token()[0], new)


class Switches(unittest.TestCase):
    """Switches the README names, tried on the running program."""

    def setUp(self):
        QuickStart.setUp(self)

    def tearDown(self):
        self.tmp.cleanup()

    def processors(self, *switches):
        """The processors each thread of the running program may use, once its ports listen."""
        server = base.Server(self.cwd, "/smtpport=0", "/popport=0", *switches)
        try:
            server.wait_line(r"POP3 server listening on", base.START_WAIT)
            server.wait_line(r"SMTP server listening on", base.START_WAIT)
            task = "/proc/%d/task" % server.proc.pid
            return {tid: os.sched_getaffinity(int(tid)) for tid in os.listdir(task)}
        finally:
            self.assertEqual(server.stop()[0], 0)

    def test_without_port_switches_the_servers_take_the_standard_ports_on_every_address(self):
        with open(README, encoding="utf-8") as f:
            self.assertIn("The options' defaults are the standard ports 25 (SMTP) and 110 (POP3) "
                          "on every address of the machine", " ".join(f.read().split()))
        server = base.Server(self.cwd)  # in the test's own network namespace: both are free
        try:
            for name, port in (("SMTP", 25), ("POP3", 110)):
                server.wait_line(r"^mailserver: %s server listening on 0\.0\.0\.0:%d$"
                                 % (name, port), base.START_WAIT)
        finally:
            self.assertEqual(server.stop()[0], 0)

    def test_oneprocessor_keeps_every_thread_to_one_processor(self):
        with open(README, encoding="utf-8") as f:
            self.assertIn("`/oneprocessor` (keep the process to one processor; by default it "
                          "uses all)", " ".join(f.read().split()))
        mine = os.sched_getaffinity(0)
        if len(mine) < 2:
            self.skipTest("this process may use one processor only")
        self.assertEqual(set(map(frozenset, self.processors().values())), {frozenset(mine)})
        one = self.processors("/oneprocessor")
        self.assertGreater(len(one), 2)  # the program's threads, not its main thread alone
        self.assertEqual(set(map(frozenset, one.values())), {frozenset([min(mine)])})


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

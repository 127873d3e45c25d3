#!/usr/bin/env python3
"""The configuration files against the real binary: a file the program cannot read whole stops
the start or is kept as it is at a re-read, a rule written while the server runs survives the
re-read and the stop, and nothing of the administrator's is ever saved over.

usage: config_e2e.py MAILSERVER
"""

import os
import poplib
import re
import shutil
import smtplib
import stat
import subprocess
import sys
import tempfile
import time
import unittest

import mailserver_e2e as base
from mailserver_e2e import (DOMAINS, MAILBOXES, OPTIONS, POP_RULES, START_WAIT, WAIT, read,
                            write)

ADMIN = OPTIONS.replace("</data>", "  <portadminallow>127.0.0.1</portadminallow>\n"
                        "  <portadminpassword>letmein</portadminpassword>\n</data>")

# A rule as the program itself writes it, so that nothing in it needs putting in order.
RELAY_RULE = """<?xml version="1.0"?>
<queue>
<item>
  <startip>2130706433</startip>
  <endip>2130706433</endip>
  <disallow>0</disallow>
  <allowstr>Allow Relaying</allowstr>
  <startipstr>127.0.0.1</startipstr>
  <endipstr>127.0.0.1</endipstr>
  <autoblockss2000>0</autoblockss2000>
  <autoblockcount>0</autoblockcount>
</item>
</queue>
"""

TWO_BOXES = MAILBOXES.replace("</queue>", """<item>
  <mailboxname>bob</mailboxname>
  <password>builder</password>
</item>
</queue>""")


class Server(base.Server):
    """A run whose standard error is read with its output (notices come there)."""

    def __init__(self, cwd, *switches, prefix=()):
        self.proc = subprocess.Popen([*prefix, base.BINARY, "/noconsole", *switches], cwd=cwd,
                                     stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        self.lines = []
        self._buffer = b""
        self._errors = ""


NOBODY = ["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"]


def as_nobody():
    """Whether the tests may run the program as another user (root with setpriv)."""
    return os.geteuid() == 0 and shutil.which("setpriv") is not None


def raw(path):
    with open(path, "rb") as f:
        return f.read()


class ConfigCase(unittest.TestCase):
    """A data folder with an administrator's settings; the helpers of the tests below."""

    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory(prefix="mailserver-config-")
        self.cwd = self.tmp.name
        self.data = os.path.join(self.cwd, "Data")
        os.mkdir(self.data, 0o700)
        for name, text in (("Options.xml", ADMIN), ("Domains.xml", DOMAINS),
                           ("MailBoxes.xml", TWO_BOXES), ("IpRulesPOP.xml", POP_RULES)):
            write(self.path(name), text)

    def tearDown(self):
        self.tmp.cleanup()

    def path(self, name):
        return os.path.join(self.data, name)

    def snapshot(self):
        """Every file below the data folder with its bytes."""
        out = {}
        for root, _, files in os.walk(self.data):
            for f in files:
                p = os.path.join(root, f)
                out[os.path.relpath(p, self.data)] = raw(p)
        return out

    def reread(self, port):
        with smtplib.SMTP("127.0.0.1", port, timeout=WAIT) as smtp:
            self.assertEqual(smtp.docmd("ADMIN", "letmein REREADXML"),
                             (200, b"Okay Will ReReadXML When Next Idle"))

    def relay_code(self, port):
        with smtplib.SMTP("127.0.0.1", port, timeout=WAIT) as smtp:
            smtp.ehlo("client.example.test")
            smtp.mail("alice@example.test")
            return smtp.rcpt("someone@elsewhere.example")[0]

    def stop(self, server):
        status, _ = server.stop()
        self.assertEqual(status, 0, server.lines)

    def launch(self, *switches, prefix=()):
        return subprocess.run([*prefix, base.BINARY, "/noconsole", *switches], cwd=self.cwd,
                              capture_output=True, timeout=START_WAIT)


class Configuration(ConfigCase):
    def test_rule_written_while_running_survives_the_reread_and_the_stop(self):
        server = Server(self.cwd, "/smtpport=0", "/popport=0")
        try:
            smtp_port, _ = server.ports()
            self.assertEqual(self.relay_code(smtp_port), 550)
            write(self.path("IpRulesSMTP.xml"), RELAY_RULE)
            rule = raw(self.path("IpRulesSMTP.xml"))
            self.reread(smtp_port)
            deadline = time.monotonic() + WAIT
            while self.relay_code(smtp_port) != 250:
                self.assertLess(time.monotonic(), deadline, "relaying stays refused")
                time.sleep(0.2)
            self.assertEqual(raw(self.path("IpRulesSMTP.xml")), rule)
        finally:
            self.stop(server)
        self.assertEqual(raw(self.path("IpRulesSMTP.xml")), rule)

    def test_a_typo_in_the_mailboxes_stops_the_start(self):
        typo = TWO_BOXES.replace("<mailboxname>alice</mailboxname>",
                                 "<mailboxname>alice</mailboxnme>")
        write(self.path("MailBoxes.xml"), typo)
        before = self.snapshot()
        run = subprocess.run([base.BINARY, "/noconsole", "/smtpport=0", "/popport=0"],
                             cwd=self.cwd, capture_output=True, timeout=START_WAIT)
        self.assertEqual(run.returncode, 1, run.stderr)
        self.assertIn(("The file %s cannot be read whole: line 4: expected </mailboxname>, "
                       "found </mailboxnme>" % self.path("MailBoxes.xml")).encode(), run.stderr)
        self.assertNotIn(b"listening", run.stdout)
        self.assertEqual(self.snapshot(), before)

    def test_a_data_folder_others_can_change_stops_the_start(self):
        # Writable by others, or with a link planted where the program writes: refused with what
        # to do, nothing written in it or through the link.
        elsewhere = os.path.join(self.cwd, "elsewhere")
        os.mkdir(elsewhere, 0o700)
        for what, plant, unplant, said in [
                ("mode 0777", lambda: os.chmod(self.data, 0o777), lambda: os.chmod(self.data, 0o700),
                 "the data folder %s can be written by other users (mode 0777)" % self.data),
                ("a link", lambda: os.symlink(elsewhere, self.path("Logs")),
                 lambda: os.unlink(self.path("Logs")),
                 "%s is a symbolic link" % self.path("Logs"))]:
            plant()
            before = self.snapshot()
            run = self.launch("/smtpport=0", "/popport=0")
            self.assertEqual(run.returncode, 1, (what, run.stderr))
            self.assertIn(said.encode(), run.stderr, what)
            self.assertIn(b"start again", run.stderr, what)
            self.assertNotIn(b"listening", run.stdout, what)
            self.assertEqual(os.listdir(elsewhere), [], what)
            unplant()
            self.assertEqual(self.snapshot(), before, what)

    def test_options_that_cannot_be_read_whole_stop_the_start(self):
        cases = [
            ("a tag missing its >",
             ADMIN.replace("<smtpserverip>", "<smtpserverip"),
             "line 4: expected \">\" to end the tag <smtpserverip127.0.0.1"),
            ("cut off", ADMIN[:ADMIN.index("<postmastername>") + 8],
             "line 6: expected \">\" to end the tag <postmas"),
        ]
        for what, text, where in cases:
            with self.subTest(what):
                write(self.path("Options.xml"), text)
                before = self.snapshot()
                run = subprocess.run([base.BINARY, "/noconsole", "/smtpport=0", "/popport=0"],
                                     cwd=self.cwd, capture_output=True, timeout=START_WAIT)
                self.assertEqual(run.returncode, 1, run.stderr)
                self.assertIn(("%s cannot be read whole: %s" % (self.path("Options.xml"),
                                                                where)).encode(), run.stderr)
                self.assertNotIn(b"listening", run.stdout)
                self.assertEqual(self.snapshot(), before)

    def test_a_typo_at_a_reread_keeps_the_lists(self):
        server = Server(self.cwd, "/smtpport=0", "/popport=0")
        try:
            smtp_port, _ = server.ports()
            typo = TWO_BOXES.replace("<mailboxname>bob</mailboxname>",
                                     "<mailboxname>bob</mailboxnme>")
            write(self.path("MailBoxes.xml"), typo)
            self.reread(smtp_port)
            server.wait_line(r"MailBoxes\.xml cannot be read whole: line 8: expected "
                             r"</mailboxname>, found </mailboxnme>")
            # Bob is still known: his mail goes to his mailbox, not to the postmaster's.
            with smtplib.SMTP("127.0.0.1", smtp_port, timeout=WAIT) as smtp:
                self.assertEqual(smtp.sendmail("carol@example.test", ["bob@example.test"],
                                               "Subject: hi\r\n\r\nfor bob\r\n"), {})
        finally:
            self.stop(server)
        self.assertEqual(raw(self.path("MailBoxes.xml")), typo.replace("\n", "\r\n").encode())
        bob = os.listdir(os.path.join(self.data, "MailBoxes", "bob"))
        alice = os.listdir(os.path.join(self.data, "MailBoxes", "alice"))
        self.assertEqual((len(bob), len(alice)), (1, 0))
        log = read(os.path.join(self.data, "Logs", "LogSMTPServer.xml"))
        self.assertIn("cannot be read whole: line 8: expected &lt;/mailboxname&gt;, found "
                      "&lt;/mailboxnme&gt;; the settings read before stay in use", log)

    def test_help_and_unknown_switches(self):
        before = self.snapshot()
        for switch in ("--help", "-h"):
            with self.subTest(switch):
                run = self.launch(switch)
                self.assertEqual(run.returncode, 0, run.stderr)
                lines = run.stdout.decode().splitlines()
                for known in ("/data=DIR", "/smtpport=N", "/popport=N", "/console=PORT",
                              "/noconsole", "/show", "/debugtrace", "--version", "--help"):
                    self.assertEqual(sum(known in l for l in lines), 1, (known, lines))
        for switch in ("/smtport=2525", "--data=DIR", "/data", "/noconsole=1", "stray"):
            with self.subTest(switch):
                run = self.launch(switch, "/smtpport=0", "/popport=0")
                self.assertEqual(run.returncode, 1, run.stderr)
                self.assertIn(("mailserver: unknown switch %s" % switch).encode(), run.stderr)
                self.assertNotIn(b"listening", run.stdout)
        self.assertEqual(self.snapshot(), before)
        self.assertEqual(sorted(os.listdir(self.cwd)), ["Data"])
        # The networking library's own switches are known.
        server = Server(self.cwd, "/smtpport=0", "/popport=0", "/netnolog", "/netdlllogerrors")
        try:
            server.ports()
        finally:
            self.stop(server)

    def test_the_libraries_switches_are_known_and_listed(self):
        # Each starts the program; those whose library traces at start write their first line
        # to the trace file. --help lists each once, under the libraries' heading.
        traced = {"/debugsh": "[Shiftwell] Shiftwell version: 3.63", "/debugshgpf": "[Shiftwell]",
                  "/debugshfull": "[Shiftwell]", "/LGDebug": "[Linkglow]", "/SecDbg": "[Keyvane]",
                  "/twtrace": "Set Edit : 2", "/debugtipwell": "twShowHelp, alerting MouseRight"}
        switches = ["/SecDbg", "/secdbg", "/debugkeyvane", "/LGDebug", "/LGDebugList", "/LGdbg",
                    "/LGdbgReg", "/XPCheck", "/EditTips", "/twDebug", "/twtrace", "/twq", "/twh",
                    "/TWHTEST", "/TipwellDebug", "/debugtipwell", "/debugsh", "/debugshgpf",
                    "/debugshfull", "/debugshiftwellf", "/debugshiftwellmake",
                    "/debugshiftwelldat", "/silentupgrading", "/SHIFTWELLSILENT", "/shiftwell46",
                    "/shiftwell90", "/buildupg", "/LoadFast", "/DOWNGRADE", "/AddRecords",
                    "/AppendRecords", "/SHIFTWELLCOPY", "/Profile", "/QUICKSCAN=on"]
        usage = self.launch("--help").stdout.decode()
        self.assertIn("The libraries' switches", usage)
        listed = usage[usage.index("The libraries' switches"):].splitlines()
        for switch in switches:
            name = switch.split("=")[0]
            if name == "/secdbg":
                continue  # the same switch as /SecDbg: case does not count
            self.assertEqual(sum(l.split()[0].split("[")[0] == name for l in listed[1:]
                                 if l.strip()), 1, (name, listed))
        trace = os.path.join(self.cwd, "trace.txt")
        for switch in switches:
            with self.subTest(switch):
                if os.path.exists(trace):
                    os.unlink(trace)
                server = Server(self.cwd, "/smtpport=0", "/popport=0", "/debugtrace=" + trace,
                                switch)
                try:
                    server.ports()
                finally:
                    self.stop(server)
                marker = traced.get(switch)
                if marker:
                    self.assertIn(marker, raw(trace).decode("latin-1"))

    def test_files_written_by_hand_become_the_owners_only(self):
        for name in ("Options.xml", "MailBoxes.xml"):
            os.chmod(self.path(name), 0o644)
        server = Server(self.cwd, "/smtpport=0", "/popport=0")
        try:
            server.ports()
            for name in ("Options.xml", "MailBoxes.xml", "Domains.xml", "IpRulesPOP.xml"):
                self.assertEqual(stat.S_IMODE(os.stat(self.path(name)).st_mode), 0o600, name)
        finally:
            self.stop(server)



class PlantedLinks(ConfigCase):
    """Links put into the data folder while the program runs: nothing is written, made private
    or removed through them, and each refusal is a notice."""

    def outside_picture(self, root):
        out = {}
        for base_dir, dirs, files in os.walk(root):
            for name in dirs + files:
                p = os.path.join(base_dir, name)
                st = os.lstat(p)
                out[os.path.relpath(p, root)] = (st.st_mode, raw(p) if stat.S_ISREG(st.st_mode)
                                                 else None)
        out["."] = (os.lstat(root).st_mode, None)
        return out

    def plant(self, name, target):
        # The running program may be writing into a folder (the logs): it is moved aside whole
        # (and left there), once more should the program make it again before the link is in.
        p = self.path(name)
        for attempt in range(10):
            if os.path.isdir(p) and not os.path.islink(p):
                os.rename(p, "%s.aside%d" % (p, attempt))
            elif os.path.lexists(p):
                os.unlink(p)
            try:
                os.symlink(target, p)
                return
            except FileExistsError:
                continue
        self.fail("%s kept coming back" % name)

    def test_a_message_a_reread_and_the_stop_never_go_through_a_planted_link(self):
        outside = os.path.join(self.cwd, "outside")
        os.mkdir(outside, 0o755)
        write(os.path.join(outside, "keep.txt"), "outside")
        settings = ("Options.xml", "MailBoxes.xml", "Domains.xml", "IpRulesPOP.xml")
        for name in settings:
            shutil.copy(self.path(name), os.path.join(outside, name))
        for name in os.listdir(outside):
            os.chmod(os.path.join(outside, name), 0o644)
        before = self.outside_picture(outside)
        server = Server(self.cwd, "/smtpport=0", "/popport=0")
        try:
            smtp_port, _ = server.ports()
            # A mailbox's folder: the next message for it is refused, not written there.
            os.makedirs(self.path("MailBoxes"), exist_ok=True)
            self.plant("MailBoxes/alice", outside)
            with smtplib.SMTP("127.0.0.1", smtp_port, timeout=WAIT) as smtp:
                smtp.ehlo("client.example.test")
                smtp.mail("bob@example.test")
                smtp.rcpt("alice@example.test")
                code, _ = smtp.data(b"Subject: planted\r\n\r\nbody\r\n")
            self.assertNotEqual(code, 250)
            server.wait_line(r"Refused: .*MailBoxes/alice is a symbolic link")
            # Settings files: a re-read neither loads them nor changes their mode.
            for name in settings:
                self.plant(name, os.path.join(outside, name))
            self.reread(smtp_port)
            server.wait_line(r"Refused: .*Options\.xml is a symbolic link")
            # The logs folder: the logs of the stop are not written there.
            self.plant("Logs", outside)
        finally:
            server.stop()
        self.assertEqual(self.outside_picture(outside), before)

    def test_a_table_journal_made_a_link_or_junk_is_answered_at_once_and_heals(self):
        outside = os.path.join(self.cwd, "outside")
        os.mkdir(outside, 0o700)
        with open(os.path.join(outside, "keep.txt"), "wb") as f:
            f.write(b"outside\n")
        before = self.outside_picture(outside)
        journal = self.path("Emails.tps-journal")

        def plant_junk():
            with open(journal, "wb") as f:
                f.write(b"junk that no SQLite wrote\n" * 40)

        server = Server(self.cwd, "/smtpport=0", "/popport=0")
        try:
            smtp_port, _ = server.ports()

            def send(n):
                with smtplib.SMTP("127.0.0.1", smtp_port, timeout=WAIT) as smtp:
                    smtp.ehlo("client.example.test")
                    smtp.mail("bob@example.test")
                    smtp.rcpt("alice@example.test")
                    return smtp.data(b"Subject: %d\r\n\r\nbody\r\n" % n)[0]

            self.assertEqual(send(1), 250)
            sent = 1
            for what, plant, said in (
                    ("a link", lambda: os.symlink(os.path.join(outside, "keep.txt"), journal),
                     "is a symbolic link"),
                    ("junk", plant_junk, "is no journal SQLite wrote")):
                plant()
                first = len(server.lines)
                # Every message is answered well within the client's patience: stored by a
                # worker that had the table open already, or refused for a later try.
                codes = []
                for _ in range(4):
                    sent += 1
                    codes.append(send(sent))
                self.assertTrue(set(codes) <= {250, 452}, (what, codes))
                if 452 in codes:
                    server.wait_line_after(
                        first, r"Refused: .*Emails\.tps-journal %s; .*Emails\.tps is neither read "
                        r"nor written until that file is removed" % said)
                os.unlink(journal)
                sent += 1
                self.assertEqual(send(sent), 250, what)
        finally:
            server.stop()
        self.assertEqual(self.outside_picture(outside), before)

    def secret_outside(self):
        """A private message file outside the data folder: (its folder, its path)."""
        outside = os.path.join(self.cwd, "outside")
        os.mkdir(outside, 0o700)
        secret = os.path.join(outside, "secret.eml")
        with open(secret, "wb") as f:
            f.write(b"Subject: not yours\r\n\r\nthe outside file's secret\r\n")
        os.chmod(secret, 0o600)
        return outside, secret

    def test_a_message_replaced_by_a_link_is_never_served(self):
        outside, _ = self.secret_outside()
        before = self.outside_picture(outside)
        server = Server(self.cwd, "/smtpport=0", "/popport=0")
        try:
            smtp_port, pop_port = server.ports()
            message = self.store_one_message(smtp_port)
            name = os.path.basename(message)
            os.unlink(message)
            os.symlink(os.path.join(outside, "secret.eml"), message)
            self.assert_retr_and_top_refused(pop_port)
            server.wait_line(r"Refused: .*MailBoxes/alice/%s is a symbolic link" % re.escape(name))
        finally:
            server.stop()
        self.assertEqual(self.outside_picture(outside), before)

    def assert_retr_and_top_refused(self, pop_port):
        """The one stored message of alice: RETR and TOP answer -ERR and send none of it."""
        pop = base.login(pop_port)
        try:
            self.assertEqual(pop.stat()[0], 1)
            for what, command in (("RETR", lambda: pop.retr(1)),
                                  ("TOP", lambda: pop.top(1, 5))):
                with self.assertRaises(poplib.error_proto, msg=what) as refused:
                    command()
                self.assertIn(b"cannot be read now", refused.exception.args[0], what)
                self.assertNotIn(b"secret", refused.exception.args[0], what)
        finally:
            pop.quit()

    def store_one_message(self, smtp_port):
        with smtplib.SMTP("127.0.0.1", smtp_port, timeout=WAIT) as smtp:
            smtp.sendmail("bob@example.test", ["alice@example.test"],
                          b"Subject: mine\r\n\r\nbody\r\n")
        folder = self.path("MailBoxes/alice")
        [name] = [n for n in os.listdir(folder) if n.endswith(".eml")]
        return os.path.join(folder, name)

    def test_a_message_with_a_second_name_is_never_served(self):
        outside, secret = self.secret_outside()
        before = self.outside_picture(outside)
        server = Server(self.cwd, "/smtpport=0", "/popport=0")
        try:
            smtp_port, pop_port = server.ports()
            message = self.store_one_message(smtp_port)
            os.unlink(message)
            os.link(secret, message)
            self.assert_retr_and_top_refused(pop_port)
            server.wait_line(r"Refused: .*MailBoxes/alice/%s has another name too"
                             % re.escape(os.path.basename(message)))
            # Nothing is lost: the refused message stays where it is.
            self.assertTrue(os.path.exists(message))
        finally:
            server.stop()
        self.assertEqual(self.outside_picture(outside), before)
        self.assertEqual(os.stat(secret).st_nlink, 2)

    def test_a_fifo_at_a_message_is_answered_at_once_and_holds_nothing(self):
        server = Server(self.cwd, "/smtpport=0", "/popport=0")
        try:
            smtp_port, pop_port = server.ports()
            message = self.store_one_message(smtp_port)
            os.unlink(message)
            os.mkfifo(message, 0o600)
            # A wait of the program on the pipe is let go as it begins, and fails the test.
            with base.FifoWatch(server.proc.pid, message) as watch:
                pop = base.login(pop_port)
                try:
                    with self.assertRaises(poplib.error_proto) as refused:
                        pop.retr(1)
                    self.assertIn(b"cannot be read now", refused.exception.args[0])
                finally:
                    pop.quit()
            self.assertFalse(watch.waited, "the program waited on the FIFO")
            server.wait_line(r"Refused: .*MailBoxes/alice/%s is a FIFO, not a plain file"
                             % re.escape(os.path.basename(message)))
            # The mailbox is free for the next session (no lasting [IN-USE]).
            pop = base.login(pop_port)
            pop.quit()
        finally:
            # The stop ends within its bound (Server.stop waits on the exit).
            status, _ = server.stop()
        self.assertEqual(status, 0, server.lines)


class AnotherUser(ConfigCase):
    """The program run as a user other than the data folder's owner (root with setpriv)."""

    def setUp(self):
        if not as_nobody():
            self.skipTest("needs root and setpriv to run as another user")
        super().setUp()

    def test_a_data_folder_the_program_cannot_write_stops_the_start(self):
        os.chmod(self.cwd, 0o755)
        os.chmod(self.data, 0o755)  # another user may read it, not write in it
        before = self.snapshot()
        run = self.launch("/smtpport=0", "/popport=0", prefix=NOBODY)
        self.assertEqual(run.returncode, 1, run.stderr)
        self.assertIn(("the data folder cannot be used: cannot write in %s (Permission denied)"
                       % self.data).encode(), run.stderr)
        self.assertNotIn(b"listening", run.stdout)
        self.assertEqual(self.snapshot(), before)

    def test_a_port_the_program_may_not_use_is_explained_as_such(self):
        with open("/proc/sys/net/ipv4/ip_unprivileged_port_start") as f:
            if int(f.read()) <= 25:
                self.skipTest("every port is open to every user here")
        os.chmod(self.cwd, 0o755)
        for root, dirs, files in os.walk(self.data):
            for n in [root] + [os.path.join(root, x) for x in files]:
                os.chown(n, 65534, 65534)
        server = Server(self.cwd, "/smtpport=25", "/popport=0", prefix=NOBODY)
        try:
            # One line, with the cause and what to do.
            server.wait_line(r"SMTP server could not listen on 127\.0\.0\.1:25 \(permission "
                             r"denied\): the port is below 1024 and the program may not use such "
                             r"ports \(give it CAP_NET_BIND_SERVICE or choose a port above "
                             r"1023\); start the program with /smtpport=PORT", base.START_WAIT)
            server.wait_line(base.LISTENING % "POP3", base.START_WAIT)
        finally:
            self.stop(server)
        self.assertFalse(any("another application" in l for l in server.lines), server.lines)
        self.assertEqual(len([l for l in server.lines if ":25 " in l or "(25)" in l]), 1,
                         server.lines)


if __name__ == "__main__":
    base.BINARY = os.path.abspath(sys.argv.pop(1))
    sys.exit(base.run_tests(sys.modules[__name__], sys.argv[1:]))

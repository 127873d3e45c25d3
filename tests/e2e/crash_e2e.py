#!/usr/bin/env python3
"""The crash reporter in the mailserver binary: a fault of the running server is reported to the
dump file below the data folder, and the same process runs the program again with the mail it
had taken.

usage: crash_e2e.py MAILSERVER
"""

import os
import poplib
import shutil
import signal
import stat
import smtplib
import sys
import unittest

import mailserver_e2e as m
from mailserver_e2e import Server, WAIT, message, read, write


def picture(root):
    """Every name below `root` with its mode, link count and bytes."""
    out = {}
    for base_dir, dirs, files in os.walk(root):
        for name in dirs + files:
            p = os.path.join(base_dir, name)
            st = os.lstat(p)
            with open(p, "rb") if stat.S_ISREG(st.st_mode) else open(os.devnull, "rb") as f:
                out[os.path.relpath(p, root)] = (st.st_mode, st.st_nlink, f.read())
    return out


def alice_mail(port):
    """The messages of alice's mailbox, over POP3."""
    pop = poplib.POP3("127.0.0.1", port, timeout=WAIT)
    try:
        pop.user("alice")
        pop.pass_("wonderland")
        count, _ = pop.stat()
        return [b"\n".join(pop.retr(n)[1]).decode("utf-8", "replace")
                for n in range(1, count + 1)]
    finally:
        pop.quit()


class Crash(unittest.TestCase):
    setUp = m.EndToEnd.setUp
    tearDown = m.EndToEnd.tearDown
    configure = m.EndToEnd.configure

    def test_a_fault_is_reported_and_the_program_starts_again(self):
        # Mailboxes made by hand: alice's only, no postmaster alias.
        self.configure()
        # The sanitizers of a test build leave the fault to the program's own crash reporter.
        env = dict(os.environ)
        env["ASAN_OPTIONS"] = env.get("ASAN_OPTIONS", "") + ":handle_segv=0"
        server = Server(self.cwd, "/smtpport=0", "/popport=0", env=env)
        try:
            smtp_port, _ = server.ports()
            with smtplib.SMTP("127.0.0.1", smtp_port, timeout=WAIT) as smtp:
                self.assertEqual(smtp.send_message(message(1)), {})
            first = len(server.lines)
            server.proc.send_signal(signal.SIGSEGV)
            # The same process reports, then runs the program again with its command line.
            _, pop_port = server.ports(first)
            # The report is handed over once: the administrator is told where it went, and the
            # postmaster gets it: the first mailbox, made the postmaster and told so.
            server.wait_line_after(first, r"mailserver: The program stopped after a fault on "
                                   r"\d{4}-\d\d-\d\d at \d\d:\d\d:\d\d\. The report is kept in "
                                   r".*/Logs/crash\.log and was mailed to the postmaster "
                                   r"\(mailbox alice\)\.")
            mail = alice_mail(pop_port)
            self.assertEqual(len(mail), 3)
            self.assertIn("Subject: Test message 1", mail[0])
            self.assertIn("Subject: Your account has been set up as the mail postmaster", mail[1])
            self.assertIn("Subject: GPF in Devev Udizev", mail[2])
            self.assertIn("Reported error : SIGSEGV", mail[2])
            self.assertIn("[END]", mail[2])
        finally:
            status, _ = server.stop()
        self.assertEqual(status, 0, server.errors())
        # The journal (standard error) has the report too.
        self.assertIn("mailserver: fatal signal 11 (SIGSEGV); writing the crash report",
                      server.errors())
        self.assertEqual([f for f in os.listdir(os.path.join(self.data, "Logs"))
                          if f.startswith("crash-pending-")], [])
        server = Server(self.cwd, "/smtpport=0", "/popport=0")
        try:
            _, pop_port = server.ports()
            self.assertEqual(len(alice_mail(pop_port)), 3)
        finally:
            self.assertEqual(server.stop()[0], 0, server.errors())
        report = read(os.path.join(self.data, "Logs", "crash.log"))
        self.assertTrue(report.startswith("\n\n" + "-" * 82 + "\nProgram : "), report)
        self.assertIn("\nVersion : ", report)
        self.assertIn("\nReported error : SIGSEGV\n", report)
        # A signal sent by another process names its sender instead of a fault address.
        self.assertRegex(report, r"Flags=.* sent by process %d\n" % os.getpid())
        # The walk's numbered frames follow the stack's heading; a frame it could only guess
        # from the stack's contents ("???") may come before the first of them.
        self.assertRegex(report, r"\nStack Trace\n(\?\?\? .*\n)*\[01\] ")
        self.assertFalse(os.path.exists(os.path.join(self.data, "Logs", "crash.log.raw")))

    def test_a_crash_takes_nothing_through_a_link_put_at_the_logs(self):
        """The logs folder swapped for a link to a folder outside, or a second name given to the
        crash log, while the program runs: a crash leaves the outside byte for byte as it was, and
        the run after it refuses the data folder, saying why."""
        self.configure()
        outside = os.path.join(self.cwd, "outside")
        env = dict(os.environ)
        env["ASAN_OPTIONS"] = env.get("ASAN_OPTIONS", "") + ":handle_segv=0"
        logs = os.path.join(self.data, "Logs")
        for swap in (True, False):
            with self.subTest("folder swapped" if swap else "second name"):
                os.mkdir(outside, 0o755)
                with open(os.path.join(outside, "crash.log"), "wb") as f:
                    f.write(b"an outside log of 31 bytes....\n")
                before = picture(outside)
                server = Server(self.cwd, "/smtpport=0", "/popport=0", env=env)
                try:
                    server.ports()
                    # Put there while the program runs: the start refuses either in the folder.
                    if swap:
                        os.rename(logs, logs + ".aside")
                        os.symlink(outside, logs)
                    else:
                        os.link(os.path.join(outside, "crash.log"), os.path.join(logs, "crash.log"))
                    server.proc.send_signal(signal.SIGSEGV)
                    # The new run finds the link or the second name in the data folder and
                    # does not start.
                    server.proc.wait(m.START_WAIT)
                finally:
                    status, _ = server.stop()
                self.assertIn("fatal signal 11 (SIGSEGV); writing the crash report",
                              server.errors())
                self.assertEqual(status, 1, server.errors())
                self.assertIn("is a symbolic link" if swap else "has another name too (a hard link)",
                              server.errors())
                # The record lies in the folder the program had opened.
                kept = logs + ".aside" if swap else logs
                self.assertIn("\nsignal 11\n", read(os.path.join(kept, "crash.log.raw")))
                if swap:
                    os.unlink(logs)
                    shutil.rmtree(logs + ".aside")
                else:
                    os.unlink(os.path.join(logs, "crash.log"))
                    os.unlink(os.path.join(logs, "crash.log.raw"))
                # With its second name gone, the outside file is as it was.
                self.assertEqual(picture(outside), before)
                shutil.rmtree(outside)



if __name__ == "__main__":
    m.BINARY = os.path.abspath(sys.argv.pop(1))
    unittest.main(verbosity=2)

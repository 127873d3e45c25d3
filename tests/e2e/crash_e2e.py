#!/usr/bin/env python3
"""The crash reporter in the mailserver binary: a fault of the running server is reported to the
dump file below the data folder, and the same process runs the program again with the mail it
had taken.

usage: crash_e2e.py MAILSERVER
"""

import os
import signal
import smtplib
import sys
import unittest

import mailserver_e2e as m
from mailserver_e2e import Server, WAIT, mailbox, message, read


class Crash(unittest.TestCase):
    setUp = m.EndToEnd.setUp
    tearDown = m.EndToEnd.tearDown
    configure = m.EndToEnd.configure

    def test_a_fault_is_reported_and_the_program_starts_again(self):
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
            self.assertEqual(mailbox(pop_port)[3], ["Subject: Test message 1"])
        finally:
            status, _ = server.stop()
        self.assertEqual(status, 0, server.errors())
        report = read(os.path.join(self.data, "Logs", "crash.log"))
        self.assertTrue(report.startswith("\n\n" + "-" * 82 + "\nProgram : "), report)
        self.assertIn("\nVersion : ", report)
        self.assertIn("\nReported error : SIGSEGV\n", report)
        # The walk's numbered frames follow the stack's heading; a frame it could only guess
        # from the stack's contents ("???") may come before the first of them.
        self.assertRegex(report, r"\nStack Trace\n(\?\?\? .*\n)*\[01\] ")
        self.assertFalse(os.path.exists(os.path.join(self.data, "Logs", "crash.log.raw")))



if __name__ == "__main__":
    m.BINARY = os.path.abspath(sys.argv.pop(1))
    unittest.main(verbosity=2)

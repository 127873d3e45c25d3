#!/usr/bin/env python3
"""The program started the way systemd starts a notify service: a notify socket made by the test
in NOTIFY_SOCKET and a watchdog interval in WATCHDOG_USEC. READY=1 comes only once both ports
accept, WATCHDOG=1 at the interval, STOPPING=1 at SIGTERM, and the exit status is 0; a port that
cannot be opened means no READY=1.

usage: service_e2e.py MAILSERVER
"""

import os
import signal
import socket
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import mailserver_e2e as base  # noqa: E402

WAIT = base.WAIT
WATCHDOG_S = 6  # the watchdog interval the tests give the program


class Notify:
    """The service manager's end of the notify protocol: one datagram socket."""

    def __init__(self, address):
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
        self.sock.bind(address if not address.startswith("@") else "\0" + address[1:])
        self.address = address
        self.log = []  # (monotonic seconds, message)

    def next(self, wanted, timeout=WAIT):
        """Waits for a datagram that holds `wanted`; returns its time. None after `timeout`."""
        deadline = time.monotonic() + timeout
        while True:
            left = deadline - time.monotonic()
            if left <= 0:
                return None
            self.sock.settimeout(left)
            try:
                data = self.sock.recv(4096).decode()
            except socket.timeout:
                return None
            now = time.monotonic()
            self.log.append((now, data))
            if wanted in data.split("\n"):
                return now

    def close(self):
        self.sock.close()


class ServiceServer(base.Server):
    def __init__(self, cwd, env, *switches):
        self.proc = subprocess.Popen([base.BINARY, "/service", "/noconsole", *switches], cwd=cwd,
                                     env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self.lines = []
        self._buffer = b""
        self._errors = ""


def accepts(port, greeting):
    with socket.create_connection(("127.0.0.1", port), timeout=WAIT) as s:
        return s.recv(100).startswith(greeting)


class Service(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory(prefix="mailserver-service-")
        self.cwd = self.tmp.name
        data = os.path.join(self.cwd, "Data")
        os.mkdir(data, 0o700)
        for name, text in (("Options.xml", base.OPTIONS), ("Domains.xml", base.DOMAINS),
                           ("MailBoxes.xml", base.MAILBOXES), ("IpRulesPOP.xml", base.POP_RULES)):
            base.write(os.path.join(data, name), text)

    def tearDown(self):
        self.tmp.cleanup()

    def start(self, notify_address, *switches):
        notify = Notify(notify_address)
        self.addCleanup(notify.close)
        env = dict(os.environ, NOTIFY_SOCKET=notify.address, WATCHDOG_USEC=str(WATCHDOG_S * 1000000))
        env.pop("WATCHDOG_PID", None)
        return notify, ServiceServer(self.cwd, env, *switches)

    def test_ready_after_both_ports_then_watchdog_then_stopping(self):
        notify, server = self.start(os.path.join(self.cwd, "notify"), "/smtpport=0",
                                    "/popport=0")
        try:
            self.assertIsNotNone(notify.next("READY=1", base.START_WAIT), notify.log)
            # Ready means listening: both ports were announced before it (what is in the pipe
            # now, without waiting) and both answer at once.
            while server._more(0):
                pass
            announced = "\n".join(server.lines)
            self.assertIn("SMTP server listening", announced)
            self.assertIn("POP3 server listening", announced)
            smtp, pop = server.ports()
            self.assertTrue(accepts(smtp, b"220"))
            self.assertTrue(accepts(pop, b"+OK"))
            beats = [notify.next("WATCHDOG=1", WATCHDOG_S) for _ in range(3)]
            self.assertNotIn(None, beats, notify.log)
            gaps = [b - a for a, b in zip(beats, beats[1:])]
            # Within the interval: the program beats at about half of it, which leaves a loaded
            # machine seconds of room.
            self.assertTrue(all(g < WATCHDOG_S for g in gaps), gaps)
        finally:
            server.proc.send_signal(signal.SIGTERM)
            stopping = notify.next("STOPPING=1")
            status, _ = server.stop()
        self.assertIsNotNone(stopping, notify.log)
        self.assertEqual(status, 0, server.errors())

    def test_no_ready_when_a_port_cannot_be_opened(self):
        taken = socket.socket()
        taken.bind(("127.0.0.1", 0))
        taken.listen()
        self.addCleanup(taken.close)
        # An abstract socket name, as systemd may pass.
        notify, server = self.start("@mailserver-test-%d" % os.getpid(),
                                    "/smtpport=%d" % taken.getsockname()[1], "/popport=0")
        try:
            server.wait_line(r"SMTP server could not listen", base.START_WAIT)
            # The main window runs (its timer feeds the watchdog) but never says it is ready.
            self.assertIsNotNone(notify.next("WATCHDOG=1", 5), notify.log)
            self.assertNotIn("READY=1", [m for _, m in notify.log])
        finally:
            status, _ = server.stop()
        self.assertEqual(status, 0, server.errors())
        self.assertNotIn("READY=1", [m for _, m in notify.log])

    def test_installing_without_systemd_says_that_systemd_must_run(self):
        # Without systemctl on PATH the manager is missing on any machine the test runs on: on
        # one where systemd does not run (a container) for that reason first.
        run = subprocess.run([base.BINARY, "/noconsole", "/installservice", "/smtpport=0",
                              "/popport=0"], cwd=self.cwd, capture_output=True,
                             env=dict(os.environ, PATH="/nonexistent"), timeout=WAIT)
        self.assertEqual(run.returncode, 1, run.stderr)
        said = run.stderr.decode()
        self.assertIn("Service failed to install.", said)
        self.assertIn("systemd must be running on this machine (as process 1), with systemctl "
                      "on PATH.", said)
        self.assertRegex(said, r"Error = (systemd is not running on this machine|systemctl "
                         r"was not found on PATH)")
        self.assertNotIn("security access rights", said)


if __name__ == "__main__":
    base.BINARY = os.path.abspath(sys.argv.pop(1))
    unittest.main(verbosity=2)

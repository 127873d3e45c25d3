#!/usr/bin/env python3
"""The mailserver binary end to end: a fresh data folder with the few configuration files a new
server needs, SMTP and POP3 on free loopback ports, two messages sent with smtplib and fetched
with poplib, SIGTERM, a restart that finds the store, the logs and the counters as they were,
the exit statuses of failed starts, a SIGKILL under load, SIGKILLs while the start checks a large
mailbox, relaying refused, and DELE with and without QUIT.

usage: mailserver_e2e.py MAILSERVER
"""

import os
import poplib
import re
import select
import shutil
import signal
import smtplib
import socket
import stat
import subprocess
import sys
import tempfile
import threading
import time
import unittest
from email.message import EmailMessage

BINARY = None
WAIT = 20  # seconds: bound of every wait for the program once it runs
# Seconds the program may take to come up (or to refuse to): a sanitizer build took over 20 s on a
# machine at load 50. Every wait for it ends as soon as its line comes, so a generous bound costs
# nothing when all is well.
START_WAIT = 240
# Seconds the program may take to end after a stop signal: its close, then the sanitizer build's
# leak check at exit, which on a busy machine took more than 20 s after a flood. A test of how
# long a stop waits asserts the program's own logged figure (stop_wait), not this bound.
EXIT_WAIT = START_WAIT
LISTENING = r"%s server listening on 127\.0\.0\.1:(\d+)"

OPTIONS = """<?xml version="1.0"?>
<group>
<data>
  <smtpserverip>127.0.0.1</smtpserverip>
  <popserverip>127.0.0.1</popserverip>
  <postmastername>Postmaster</postmastername>
  <postmasteremail>postmaster@example.test</postmasteremail>
  <connectiontype>1</connectiontype>
  <sendtype>1</sendtype>
  <collecttype>1</collecttype>
  <tipsdisabled>1</tipsdisabled>
  <wizarddontload>1</wizarddontload>
</data>
</group>
"""

DOMAINS = """<?xml version="1.0"?>
<queue>
<item>
  <domain>example.test</domain>
</item>
</queue>
"""

MAILBOXES = """<?xml version="1.0"?>
<queue>
<item>
  <mailboxname>alice</mailboxname>
  <password>wonderland</password>
</item>
</queue>
"""

POP_RULES = """<?xml version="1.0"?>
<queue>
<item>
  <allowstr>Allowed</allowstr>
  <startipstr>127.0.0.1</startipstr>
  <endipstr>127.255.255.255</endipstr>
</item>
</queue>
"""


def write(path, text):
    with open(path, "w", newline="") as f:
        f.write(text.replace("\n", "\r\n"))


def read(path):
    with open(path, "rb") as f:
        return f.read().decode("utf-8", "replace")


def identity(data):
    """(GUID, RUNID) of the machine identity the program keeps in the data folder."""
    text = read(os.path.join(data, "Registry.ini"))
    values = dict(re.findall(r"^(GUID|RUNID)=hex:([0-9a-f]+)\r?$", text, re.M))
    return values["GUID"], int.from_bytes(bytes.fromhex(values["RUNID"]), "little")


class Server:
    """One run of the program, its output read line by line with a deadline."""

    def __init__(self, cwd, *switches, env=None):
        self.proc = subprocess.Popen([BINARY, "/noconsole", *switches], cwd=cwd, env=env,
                                     stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self.lines = []
        self._buffer = b""
        self._errors = ""

    def wait_line(self, pattern, limit=WAIT):
        """The first output line (old or new) that matches, or fails after `limit` seconds."""
        rx = re.compile(pattern)
        deadline = time.monotonic() + limit
        seen = 0
        while True:
            for line in self.lines[seen:]:
                m = rx.search(line)
                if m:
                    return m
            seen = len(self.lines)
            left = deadline - time.monotonic()
            if left <= 0 or self.proc.poll() is not None and not self._more(0):
                raise AssertionError("no line like %r in %r" % (pattern, self.lines))
            self._more(min(left, 0.5))

    def wait_line_after(self, first, pattern, limit=WAIT):
        """The first line from line number `first` on that matches, while the same process runs
        on (a restart in place); fails after `limit` seconds."""
        rx = re.compile(pattern)
        deadline = time.monotonic() + limit
        while True:
            for line in self.lines[first:]:
                m = rx.search(line)
                if m:
                    return m
            if time.monotonic() > deadline or self.proc.poll() is not None:
                raise AssertionError("no line like %r after line %d in %r" %
                                     (pattern, first, self.lines))
            self._more(0.5)

    def _more(self, timeout):
        ready, _, _ = select.select([self.proc.stdout], [], [], timeout)
        if not ready:
            return False
        chunk = os.read(self.proc.stdout.fileno(), 65536)
        if not chunk:
            return False
        self._buffer += chunk
        *done, self._buffer = self._buffer.split(b"\n")
        self.lines += [d.decode("utf-8", "replace") for d in done]
        return True

    def ports(self, first=None):
        """(SMTP, POP3) ports once both listen; from line `first` on for a restart in place."""
        def port(name):
            if first is None:
                return int(self.wait_line(LISTENING % name, START_WAIT).group(1))
            return int(self.wait_line_after(first, LISTENING % name, START_WAIT).group(1))
        return port("SMTP"), port("POP3")

    def wait_exit(self, limit=EXIT_WAIT):
        """Waits for the program to end; one that has not after `limit` seconds has every
        thread's stack written to the test's output, and is killed."""
        try:
            self.proc.wait(limit)
        except subprocess.TimeoutExpired:
            dump = thread_dump(self.proc.pid)
            print(dump, file=sys.stderr, flush=True)
            self.proc.kill()
            self.proc.wait()
            while self._more(0):
                pass
            # What it said last tells how far its close had come (begun, waited, saved).
            raise AssertionError("the program did not end within %d s; its last lines: %r\n%s" %
                                 (limit, self.lines[-5:], dump))

    def stop(self, sig=signal.SIGTERM):
        """Sends the signal; returns the exit status and the seconds it took to exit."""
        start = time.monotonic()
        self.proc.send_signal(sig)
        self.wait_exit()
        seconds = time.monotonic() - start
        while self._more(0):
            pass
        if self.proc.stderr:  # None when it was read with the output
            self._errors = self.proc.stderr.read().decode("utf-8", "replace")
            self.proc.stderr.close()
        self.proc.stdout.close()
        return self.proc.returncode, seconds

    def errors(self):
        return self._errors


def holds_lock(pid, path):
    """True when process `pid` holds a lock on the file at `path` (the kernel's list of locks)."""
    try:
        st = os.stat(path)
        with open("/proc/locks") as f:
            locks = f.read().splitlines()
    except OSError:
        return False
    for line in locks:
        fields = line.replace("->", "").split()
        if len(fields) >= 6 and fields[4] == str(pid):
            dev_inode = fields[5].rsplit(":", 1)
            if len(dev_inode) == 2 and dev_inode[1] == str(st.st_ino):
                return True
    return False


def second_copy(cwd, data, *switches):
    """Starts a copy of the program on the data folder `data` of a running copy, which must
    refuse to start; returns its exit status and what it wrote to its error output. A copy that
    runs instead fails the test as soon as it holds the folder's lock or listens (and is killed),
    not at the bound of a start."""
    locks = [os.path.join(data, n) for n in os.listdir(data)
             if n.startswith("Stillrun_") and n.endswith(".lock")]
    assert len(locks) == 1, os.listdir(data)
    copy = Server(cwd, "/smtpport=0", "/popport=0", *switches)
    listening = re.compile(LISTENING % "(SMTP|POP3)")
    deadline = time.monotonic() + START_WAIT
    try:
        while copy.proc.poll() is None:
            if holds_lock(copy.proc.pid, locks[0]):
                raise AssertionError("a second copy holds the data folder's lock: %r"
                                     % copy.lines)
            if any(listening.search(l) for l in copy.lines):
                raise AssertionError("a second copy listens: %r" % copy.lines)
            if time.monotonic() > deadline:
                raise AssertionError("a second copy did not end within %d s: %r"
                                     % (START_WAIT, copy.lines))
            copy._more(0.05)
    finally:
        if copy.proc.poll() is None:
            copy.proc.kill()
        copy.proc.wait()
        while copy._more(0):
            pass
        errors = copy.proc.stderr.read()
        copy.proc.stderr.close()
        copy.proc.stdout.close()
    return copy.proc.returncode, errors


def thread_dump(pid):
    """Every thread of a program that hangs: its name, state and kernel wait from /proc, then
    each one's stack from gdb (given time: a sanitizer build's symbols load slowly on a busy
    machine), with gdb's own complaints when it could not attach."""
    parts = []
    try:
        for tid in sorted(os.listdir("/proc/%d/task" % pid), key=int):
            task = "/proc/%d/task/%s/" % (pid, tid)
            fields = {}
            for name in ("comm", "wchan", "stat"):
                try:
                    with open(task + name) as f:
                        fields[name] = f.read().strip()
                except OSError:
                    fields[name] = "?"
            state = fields["stat"].rsplit(")", 1)[-1].split()[:1]
            parts.append("thread %s %s state %s waits in %s" %
                         (tid, fields["comm"], state[0] if state else "?", fields["wchan"]))
    except OSError as e:
        parts.append("no thread list: %s" % e)
    # A process another one traces cannot be attached to: at exit that is LeakSanitizer's
    # check, which stops every thread while it looks for leaks (the program's own work is done).
    try:
        with open("/proc/%d/status" % pid) as f:
            tracer = int(re.search(r"^TracerPid:\s*(\d+)", f.read(), re.M).group(1))
        if tracer:
            with open("/proc/%d/cmdline" % tracer, "rb") as f:
                who = f.read().replace(b"\0", b" ").decode("utf-8", "replace").strip()
            parts.append("traced by process %d (%s); at exit that is the sanitizer's leak check" %
                         (tracer, who))
    except (OSError, AttributeError, ValueError) as e:
        parts.append("no tracer known: %s" % e)
    try:
        run = subprocess.run(["gdb", "-p", str(pid), "-batch", "-nx", "-ex",
                              "thread apply all bt"], capture_output=True, text=True,
                             timeout=180)
        parts.append(run.stdout)
        if not run.stdout.strip() or "Thread" not in run.stdout:
            parts.append("gdb: " + run.stderr)
    except (OSError, subprocess.TimeoutExpired) as e:
        parts.append("gdb gave no stacks: %s" % e)
    return "\n".join(parts)


class FifoWatch:
    """While in use, watches the program's threads for one whose open of a FIFO waits for the
    other end (the kernel's wait channel "wait_for_partner"): it is let go at once, by opening and
    closing the FIFO at `path`, and `waited` tells that it happened. A program that waits on a
    FIFO so fails its test as soon as it waits, and hangs nothing."""

    def __init__(self, pid, path):
        self.pid, self.path = pid, path
        self.waited = False
        self._done = threading.Event()
        self._thread = threading.Thread(target=self._watch, daemon=True)

    def __enter__(self):
        self._thread.start()
        return self

    def __exit__(self, *exc):
        self._done.set()
        self._thread.join(WAIT)

    def _waits(self):
        try:
            tasks = os.listdir("/proc/%d/task" % self.pid)
        except OSError:
            return False
        for tid in tasks:
            try:
                with open("/proc/%d/task/%s/wchan" % (self.pid, tid)) as f:
                    if f.read().strip() == "wait_for_partner":
                        return True
            except OSError:
                pass
        return False

    def _watch(self):
        deadline = time.monotonic() + START_WAIT
        while not self._done.wait(0.05) and time.monotonic() < deadline:
            if self._waits():
                self.waited = True
                try:
                    os.close(os.open(self.path, os.O_RDWR | os.O_NONBLOCK))
                except OSError:
                    pass


def folder_state(top):
    """Every file and folder below `top`: its mode, size, modification time and, for a file,
    its bytes."""
    state = {}
    for folder, dirs, files in os.walk(top):
        for name in dirs + files:
            path = os.path.join(folder, name)
            st = os.lstat(path)
            content = None
            if stat.S_ISREG(st.st_mode):
                with open(path, "rb") as f:
                    content = f.read()
            state[os.path.relpath(path, top)] = (st.st_mode, st.st_size, st.st_mtime_ns, content)
    st = os.lstat(top)
    state["."] = (st.st_mode, st.st_size, st.st_mtime_ns, None)
    return state


def stop_wait(lines):
    """The seconds the program's graceful close waited for its connections, as it logged them."""
    for line in lines:
        m = re.search(r"Closing down: the connections ended (\d+\.\d) seconds after", line)
        if m:
            return float(m.group(1))
    raise AssertionError("no line of the close's wait in %r" % (lines,))


def message(n):
    m = EmailMessage()
    m["From"] = "bob@example.test"
    m["To"] = "alice@example.test"
    m["Subject"] = "Test message %d" % n
    m.set_content("Line one of message %d.\n.A line that starts with a dot.\n" % n)
    return m


def login(port, tries=50, user="alice", password="wonderland"):
    """A session logged in as alice (or `user`). A session the client dropped without QUIT holds the
    mailbox until the server has read its end, and right after a start the mailbox may still be
    under its check, so [IN-USE] and [SYS/TEMP] are tried again, a bounded number of times."""
    for attempt in range(tries):
        pop = poplib.POP3("127.0.0.1", port, timeout=WAIT)
        pop.user(user)
        try:
            pop.pass_(password)
            return pop
        except poplib.error_proto as e:
            pop.close()
            busy = b"[IN-USE]" in e.args[0] or b"[SYS/TEMP]" in e.args[0]
            if not busy or attempt == tries - 1:
                raise
            time.sleep(0.1)


def mailbox(port):
    """(count, sizes, uidls, subjects) of alice's mailbox, seen over POP3."""
    pop = login(port)
    try:
        count, _ = pop.stat()
        sizes = [int(l.split()[1]) for l in pop.list()[1]]
        uidls = [l.split()[1] for l in pop.uidl()[1]]
        subjects = []
        for n in range(1, count + 1):
            lines = pop.retr(n)[1]
            subjects += [l.decode() for l in lines if l.startswith(b"Subject:")]
            body = b"\n".join(lines)
            assert b"\n.A line that starts with a dot." in body, body
    finally:
        pop.quit()
    return count, sizes, uidls, subjects


class EndToEnd(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory(prefix="mailserver-e2e-")
        self.cwd = self.tmp.name
        self.data = os.path.join(self.cwd, "Data")

    def tearDown(self):
        self.tmp.cleanup()

    def configure(self):
        os.mkdir(self.data, 0o700)
        write(os.path.join(self.data, "Options.xml"), OPTIONS)
        write(os.path.join(self.data, "Domains.xml"), DOMAINS)
        write(os.path.join(self.data, "MailBoxes.xml"), MAILBOXES)
        write(os.path.join(self.data, "IpRulesPOP.xml"), POP_RULES)

    def test_with_no_port_open_the_program_ends_with_status_1(self):
        self.configure()
        taken = [socket.socket(), socket.socket()]
        for t in taken:
            t.bind(("127.0.0.1", 0))
            t.listen()
            self.addCleanup(t.close)
        ports = [t.getsockname()[1] for t in taken]
        run = subprocess.run([BINARY, "/noconsole", "/smtpport=%d" % ports[0],
                              "/popport=%d" % ports[1]],
                             cwd=self.cwd, capture_output=True, timeout=START_WAIT)
        self.assertEqual(run.returncode, 1, run.stderr)
        self.assertIn(b"Neither the SMTP server nor the POP3 server could open its port: the "
                      b"program ends.", run.stdout)
        # The system's own words, and the switch that gives each server another port.
        for name, switch, port in (("SMTP", "/smtpport", ports[0]), ("POP3", "/popport", ports[1])):
            self.assertRegex(run.stdout.decode(), r"%s server could not listen on [0-9.]+:%d "
                             r"\(address already in use\); start the program with %s=PORT to "
                             r"use another port \(%s=0: any free one\)"
                             % (name, port, switch, switch))
        self.assertIn(b"Start it with /smtpport=PORT and /popport=PORT", run.stdout)
        self.assertNotIn(b"10048", run.stdout + run.stderr)

    def test_a_second_copy_whose_ports_are_taken_says_so_once_and_leaves_nothing(self):
        """A second copy started in another, empty folder while the first runs there with the
        same switches: one line for each port it cannot open and one that it ends, status 1,
        and its folder as empty as it was: no Data folder, no settings file."""
        self.configure()
        first = Server(self.cwd, "/smtpport=0", "/popport=0")
        try:
            smtp, pop = first.ports()
            taken = socket.socket()  # the console's port, as the first copy's console has it
            taken.bind(("127.0.0.1", 0))
            taken.listen()
            self.addCleanup(taken.close)
            switches = ["/smtpport=%d" % smtp, "/popport=%d" % pop]
            for console in (["/noconsole"], ["/console=%d" % taken.getsockname()[1]]):
                with self.subTest(console=console[0]):
                    other = tempfile.mkdtemp(prefix="second-", dir=self.cwd)
                    run = subprocess.run([BINARY, *console, *switches], cwd=other,
                                         capture_output=True, timeout=START_WAIT)
                    lines = (run.stdout + run.stderr).decode("utf-8", "replace").splitlines()
                    self.assertEqual(run.returncode, 1, lines)
                    self.assertEqual(os.listdir(other), [], lines)
                    for port in (smtp, pop):
                        said = [l for l in lines if ":%d" % port in l or "(%d)" % port in l]
                        self.assertEqual(len(said), 1, lines)
                    self.assertEqual(len(lines), len(set(lines)), lines)
                    self.assertEqual(
                        [l for l in lines if "Neither the SMTP server nor the POP3 server" in l],
                        ["mailserver: Neither the SMTP server nor the POP3 server could open its "
                         "port: the program ends. Start it with /smtpport=PORT and "
                         "/popport=PORT to use other ports (0: any free one)."], lines)
            # The first copy went on serving.
            pop3 = login(pop)
            pop3.quit()
        finally:
            status, _ = first.stop()
        self.assertEqual(status, 0, first.errors())

    def test_a_second_copy_refused_on_a_running_copys_folder_writes_nothing_there(self):
        self.configure()
        first = Server(self.cwd, "/smtpport=0", "/popport=0")
        try:
            first.ports()
            # The running copy is held still, so that whatever changes comes from the second.
            first.proc.send_signal(signal.SIGSTOP)
            try:
                before = folder_state(self.data)
                status, errors = second_copy(self.cwd, self.data)
                after = folder_state(self.data)
            finally:
                first.proc.send_signal(signal.SIGCONT)
            self.assertEqual(status, 1, errors)
            self.assertIn(b"cannot load as another instance is already running.", errors)
            changed = sorted(p for p in before.keys() | after.keys()
                             if before.get(p) != after.get(p))
            self.assertEqual(changed, [])
        finally:
            status, _ = first.stop()
        self.assertEqual(status, 0, first.errors())

    def test_mail_survives_a_stop_and_a_restart(self):
        self.configure()
        server = Server(self.cwd, "/smtpport=0", "/popport=0")
        try:
            smtp_port, pop_port = server.ports()
            with smtplib.SMTP("127.0.0.1", smtp_port, timeout=WAIT) as smtp:
                for n in (1, 2):
                    refused = smtp.send_message(message(n))
                    self.assertEqual(refused, {})
            before = mailbox(pop_port)
            self.assertEqual(before[0], 2)
            self.assertEqual(sorted(before[3]), ["Subject: Test message 1",
                                                 "Subject: Test message 2"])

            # A second copy of the program on the same data folder refuses to start.
            status, errors = second_copy(self.cwd, self.data)
            self.assertEqual(status, 1, errors)
            self.assertIn(b"cannot load as another instance is already running.", errors)
            # Another data folder is another server: both run.
            other = os.path.join(self.cwd, "Other")
            os.mkdir(other)
            write(os.path.join(other, "Options.xml"), OPTIONS)
            beside = Server(self.cwd, "/smtpport=0", "/popport=0", "/data=" + other)
            try:
                beside.ports()
            finally:
                # The end of the session (SIGHUP) closes it as a stop request does.
                self.assertEqual(beside.stop(signal.SIGHUP)[0], 0, beside.errors())
            self.assertIn("mailserver: Closed down.", beside.lines)
        finally:
            status, seconds = server.stop()
        self.assertEqual(status, 0, server.errors())
        # A stop does not wait out its sessions' time-outs (30 s and more); room for a loaded
        # sanitizer build.
        self.assertLess(seconds, 20)
        self.assertIn("mailserver: Closed down.", server.lines)
        print("first run stopped by SIGTERM in %.2f s" % seconds)

        stats = read(os.path.join(self.data, "Stats.xml"))
        self.assertIn("<smtpemails>2</smtpemails>", stats)
        # The machine identity is written in the data folder from the first start on.
        guid, runs = identity(self.data)
        self.assertTrue(os.path.exists(os.path.join(other, "Registry.ini")))
        log = read(os.path.join(self.data, "Logs", "LogSMTPServer.xml"))
        self.assertEqual(log.count("**** Application Started ****"), 1)
        self.assertIn("alice@example.test", log)
        leftovers = [f for _, _, files in os.walk(self.data) for f in files
                     if f.endswith(".tmp") or ".tmp." in f]
        self.assertEqual(leftovers, [])

        server = Server(self.cwd, "/smtpport=0", "/popport=0")
        try:
            smtp_port, pop_port = server.ports()
            after = mailbox(pop_port)
        finally:
            status, _ = server.stop()
        self.assertEqual(status, 0, server.errors())
        self.assertEqual(after, before)
        self.assertIn("<smtpemails>2</smtpemails>", read(os.path.join(self.data, "Stats.xml")))
        self.assertEqual(identity(self.data), (guid, runs + 1))
        log_after = read(os.path.join(self.data, "Logs", "LogSMTPServer.xml"))
        self.assertEqual(log_after.count("**** Application Started ****"), 2)
        self.assertGreaterEqual(log_after.count("alice@example.test"), log.count("alice@example.test"))

    def test_a_kill_loses_no_acknowledged_message_and_leaves_no_half_file(self):
        self.configure()
        padding = "A line of padding to give the message some size.\n" * 400
        acknowledged = []
        server = Server(self.cwd, "/smtpport=0", "/popport=0")
        try:
            smtp_port, _ = server.ports()

            def send():
                try:
                    with smtplib.SMTP("127.0.0.1", smtp_port, timeout=WAIT) as smtp:
                        for n in range(1, 500):
                            m = message(n)
                            m.set_content(m.get_content() + padding + "End of message %d.\n" % n)
                            smtp.send_message(m)
                            acknowledged.append(n)
                except (smtplib.SMTPException, OSError):
                    pass  # the kill

            sender = threading.Thread(target=send)
            sender.start()
            deadline = time.monotonic() + WAIT
            while len(acknowledged) < 10 and sender.is_alive() and time.monotonic() < deadline:
                time.sleep(0.01)  # the sender's pace; the kill comes in the middle of a message
            server.proc.kill()
            server.proc.wait(WAIT)
            sender.join(WAIT)
            self.assertGreaterEqual(len(acknowledged), 10)
        finally:
            server.stop(signal.SIGKILL)
        server = Server(self.cwd, "/smtpport=0", "/popport=0")
        try:
            _, pop_port = server.ports()
            count, _, _, subjects = mailbox(pop_port)
            stored = sorted(int(s.split()[-1]) for s in subjects)
            self.assertEqual(stored[:len(acknowledged)], acknowledged)
            self.assertLessEqual(len(stored) - len(acknowledged), 1)  # the one in flight
            folder = os.path.join(self.data, "MailBoxes", "alice")
            for name in os.listdir(folder):
                # A stored message ends without its last line end.
                text = read(os.path.join(folder, name))
                self.assertIsNotNone(re.search(r"\r\nEnd of message \d+\.$", text), name)
        finally:
            status, _ = server.stop()
        self.assertEqual(status, 0, server.errors())
        leftovers = [f for _, _, files in os.walk(self.data) for f in files
                     if f.endswith(".tmp")]
        self.assertEqual(leftovers, [])

    def test_kills_during_the_start_lose_nothing_and_no_mailbox_is_shown_before_its_check(self):
        """The mailboxes are checked against their folders after the ports open: a login that
        comes first waits for its mailbox's check, SIGKILLs while the checks run lose no stored
        or acknowledged message, and the sizes a login lists are those of the files."""
        self.configure()
        folder = os.path.join(self.data, "MailBoxes", "alice")
        os.makedirs(folder)
        envelope = "MAIL FROM: <bob@example.test>\r\nRCPT TO: <alice@example.test>\r\nDATA\r\n"

        bulk = set()

        def put(first, last):
            for n in range(first, last + 1):
                bulk.add("File%07d.eml" % n)
                with open(os.path.join(folder, "File%07d.eml" % n), "wb") as f:
                    # Texts with and without a last line end, some with a dot line.
                    tail = "\r\n" if n % 3 == 0 else ""
                    dots = ".a dot line\r\n" if n % 5 == 0 else ""
                    f.write((envelope + "Subject: Stored %d\r\n\r\n%s%s%s" %
                             (n, dots, "x" * (n % 97), tail)).encode())

        put(1, 3000)
        acknowledged = []

        def send(smtp_port, count):
            with smtplib.SMTP("127.0.0.1", smtp_port, timeout=WAIT) as smtp:
                for _ in range(count):
                    n = 100 + len(acknowledged)
                    self.assertEqual(smtp.send_message(message(n)), {})
                    acknowledged.append(n)

        for round in range(3):
            if round == 1:
                put(5001, 8000)  # files without rows: a longer check at the next start
            server = Server(self.cwd, "/smtpport=0", "/popport=0")
            try:
                smtp_port, pop_port = server.ports()
                if round == 0:
                    # No rows at all before the first check: a login at once sees the folder.
                    pop = login(pop_port)
                    self.assertEqual(pop.stat()[0], 3000)
                    pop.quit()
                if round != 1:
                    send(smtp_port, 3)
                # Round 1 is killed as soon as its ports are open, in the middle of its check.
                server.proc.kill()
                server.proc.wait(WAIT)
            finally:
                server.stop(signal.SIGKILL)

        server = Server(self.cwd, "/smtpport=0", "/popport=0")
        try:
            _, pop_port = server.ports()
            pop = login(pop_port)
            try:
                count, _ = pop.stat()
                self.assertEqual(count, 6000 + len(acknowledged))
                listed = [int(l.split()[1]) for l in pop.list()[1]]
                # Messages are numbered in the order of their files' names.
                names = sorted(os.listdir(folder))
                expected = []
                for name in names:
                    with open(os.path.join(folder, name), "rb") as f:
                        data = f.read()
                    text = data[data.index(b"DATA\r\n") + 6:]
                    expected.append(len(text) + (0 if text.endswith(b"\r\n") else 2))
                self.assertEqual(listed, expected)
                subjects = []
                for n, name in enumerate(names, 1):
                    if name in bulk:
                        continue
                    _, lines, octets = pop.retr(n)
                    self.assertEqual(octets, listed[n - 1])
                    subjects += [l.decode() for l in lines if l.startswith(b"Subject:")]
                self.assertEqual(sorted(subjects),
                                 sorted("Subject: Test message %d" % n for n in acknowledged))
            finally:
                pop.quit()
        finally:
            status, _ = server.stop()
        self.assertEqual(status, 0, server.errors())

    def test_a_kill_while_copies_are_written_leaves_none_and_the_retry_stores_one_each(self):
        """One message to 24 mailboxes, the program killed (SIGKILL) once a few, about half
        and nearly all of its copies are under way: after the restart no mailbox holds it (the
        client had no reply) or, had the reply come, every one holds it once; the client's
        retry then leaves it once in each, and nothing half-done is left."""
        names = ["box%02d" % i for i in range(24)]
        boxes = "".join("<item>\n  <mailboxname>%s</mailboxname>\n  <password>pw</password>\n"
                        "</item>\n" % n for n in names)
        padding = "A line of padding to give the message some size, written once a copy.\n"
        m = EmailMessage()
        m["From"] = "bob@example.test"
        m["To"] = ", ".join(n + "@example.test" for n in names)
        m["Subject"] = "One message, many mailboxes"
        m.set_content(padding * 40000)  # about 3 MB

        def files(folder):
            try:
                return os.listdir(folder)
            except FileNotFoundError:
                return []

        def copies():
            """The stored copies of each mailbox after a start (no temporary file among them)."""
            out = {}
            for n in names:
                listed = files(os.path.join(self.data, "MailBoxes", n))
                self.assertEqual([f for f in listed if f.startswith(".")], [], n)
                out[n] = len(listed)
            return out

        def send(port):
            with smtplib.SMTP("127.0.0.1", port, timeout=WAIT) as smtp:
                self.assertEqual(smtp.send_message(m), {})

        for under_way in (2, 12, 22):
            with self.subTest(under_way=under_way):
                shutil.rmtree(self.data, ignore_errors=True)
                self.configure()
                write(os.path.join(self.data, "MailBoxes.xml"),
                      '<?xml version="1.0"?>\n<queue>\n' + boxes + "</queue>\n")
                server = Server(self.cwd, "/smtpport=0", "/popport=0")
                replied = []
                try:
                    smtp_port, _ = server.ports()

                    def sender():
                        try:
                            send(smtp_port)
                            replied.append(True)
                        except (smtplib.SMTPException, OSError):
                            pass  # the kill

                    t = threading.Thread(target=sender)
                    t.start()
                    deadline = time.monotonic() + START_WAIT
                    seen = 0

                    def under_way_now():
                        return sum(1 for n in names
                                   for f in files(os.path.join(self.data, "MailBoxes", n))
                                   if f.endswith(".tmp") or f.endswith(".eml"))

                    while seen < under_way and time.monotonic() < deadline and not replied:
                        seen = under_way_now()
                        time.sleep(0.001)
                    if replied:
                        seen = under_way_now()  # the reply came between two looks
                    server.proc.kill()
                    server.proc.wait(WAIT)
                    t.join(WAIT)
                    self.assertGreaterEqual(seen, under_way)
                finally:
                    server.stop(signal.SIGKILL)
                print("killed with %d copies under way (%s)" %
                      (seen, "after the reply" if replied else "no reply"))
                server = Server(self.cwd, "/smtpport=0", "/popport=0")
                try:
                    smtp_port, pop_port = server.ports()
                    self.assertEqual(set(copies().values()), {1 if replied else 0})
                    if not replied:
                        send(smtp_port)
                    self.assertEqual(set(copies().values()), {1})
                    pop = login(pop_port, user=names[-1], password="pw")
                    self.assertEqual(pop.stat()[0], 1)
                    pop.quit()
                finally:
                    status, _ = server.stop()
                self.assertEqual(status, 0, server.errors())
                self.assertEqual(files(os.path.join(self.data, "Placing")), [])

    def test_relaying_is_refused_and_nothing_reaches_the_outbox(self):
        self.configure()
        server = Server(self.cwd, "/smtpport=0", "/popport=0")
        try:
            smtp_port, _ = server.ports()
            with smtplib.SMTP("127.0.0.1", smtp_port, timeout=WAIT) as smtp:
                smtp.ehlo("client.test")
                self.assertEqual(smtp.mail("bob@example.test")[0], 250)
                self.assertEqual(smtp.rcpt("far@elsewhere.test"),
                                 (550, b"Relaying not allowed to <far@elsewhere.test>"))
                # Addresses that might be read as remote by a later hop are never relayed.
                for rcpt in ["x%far@example.test", "@example.test:x@elsewhere.test",
                             '"x@elsewhere.test"@example.test', "x@elsewhere.test@example.test",
                             "far@elsewhere.test.", "far@[192.0.2.1]"]:
                    with self.subTest(rcpt=rcpt):
                        smtp.rset()
                        smtp.mail("bob@example.test")
                        if smtp.rcpt(rcpt)[0] == 250:
                            self.assertEqual(smtp.data(b"Subject: hop\r\n\r\nx\r\n")[0], 250)
        finally:
            status, _ = server.stop()
        self.assertEqual(status, 0, server.errors())
        outbox = os.path.join(self.data, "OutBox")
        self.assertEqual(os.listdir(outbox) if os.path.isdir(outbox) else [], [])

    def test_dele_takes_effect_at_quit_only(self):
        self.configure()
        server = Server(self.cwd, "/smtpport=0", "/popport=0")
        try:
            smtp_port, pop_port = server.ports()
            with smtplib.SMTP("127.0.0.1", smtp_port, timeout=WAIT) as smtp:
                for n in (1, 2, 3):
                    smtp.send_message(message(n))
            folder = os.path.join(self.data, "MailBoxes", "alice")
            files = sorted(os.listdir(folder))
            self.assertEqual(len(files), 3)
            for quit in (False, True):
                pop = poplib.POP3("127.0.0.1", pop_port, timeout=WAIT)
                pop.user("alice")
                pop.pass_("wonderland")
                self.assertTrue(pop.dele(2).startswith(b"+OK"))
                if quit:
                    self.assertTrue(pop.quit().startswith(b"+OK"))
                else:
                    pop.close()  # the session ends without QUIT
                    self.assertEqual(mailbox(pop_port)[0], 3)
            count, _, _, subjects = mailbox(pop_port)
            self.assertEqual(count, 2)
            self.assertEqual(subjects, ["Subject: Test message 1", "Subject: Test message 3"])
            self.assertEqual(sorted(os.listdir(folder)), [files[0], files[2]])
        finally:
            status, _ = server.stop()
        self.assertEqual(status, 0, server.errors())

    def test_second_signal_closes_at_once(self):
        self.configure()
        server = Server(self.cwd, "/smtpport=0", "/popport=0")
        try:
            smtp_port, _ = server.ports()
            # A message under way holds the graceful close open; the second signal ends it.
            busy = smtplib.SMTP("127.0.0.1", smtp_port, timeout=WAIT)
            busy.ehlo("client.test")
            self.assertEqual(busy.mail("bob@example.test")[0], 250)
            self.assertEqual(busy.rcpt("alice@example.test")[0], 250)
            self.assertEqual(busy.docmd("DATA")[0], 354)
            busy.send(b"Subject: under way\r\n\r\nThe first line.\r\n")
            server.proc.send_signal(signal.SIGTERM)
            server.wait_line(r"Closing down gracefully")
            busy.send(b"A line after the stop.\r\n")  # still taken
            self.assertIsNone(server.proc.poll())
        finally:
            status, seconds = server.stop(signal.SIGINT)
        busy.close()
        self.assertEqual(status, 0, server.errors())
        self.assertIn("mailserver: Closing down now.", server.lines)
        # Never acknowledged, the message was not kept: its client sends it again.
        folder = os.path.join(self.data, "MailBoxes", "alice")
        self.assertEqual(os.listdir(folder) if os.path.isdir(folder) else [], [])

    def test_a_stop_closes_clients_that_wait_for_a_command_at_once(self):
        self.configure()
        server = Server(self.cwd, "/smtpport=0", "/popport=0")
        try:
            smtp_port, pop_port = server.ports()
            with smtplib.SMTP("127.0.0.1", smtp_port, timeout=WAIT) as smtp:
                self.assertEqual(smtp.send_message(message(1)), {})
            pop = login(pop_port)
            self.assertEqual(pop.stat()[0], 1)
            self.assertTrue(pop.dele(1).startswith(b"+OK"))
            smtp = smtplib.SMTP("127.0.0.1", smtp_port, timeout=WAIT)
            smtp.ehlo("client.test")
            status, seconds = server.stop()
            # Each idle client was told, and its connection ended.
            self.assertEqual(pop.file.readline(), b"-ERR Server shutting down, closing "
                             b"connection\r\n")
            self.assertEqual(pop.file.readline(), b"")
            self.assertEqual(smtp.getreply(), (421, b"Server shutting down, closing connection"))
            pop.close()
            smtp.close()
        finally:
            if server.proc.poll() is None:
                server.stop()
        self.assertEqual(status, 0, server.errors())
        waited = stop_wait(server.lines)
        print("stopped with idle SMTP and POP3 clients: the connections ended after %.1f s, "
              "the program %.2f s after SIGTERM" % (waited, seconds))
        # The close did not wait for them (its bound for work under way is 30 s): the program's
        # own measure of that wait. The whole stop, which a loaded sanitizer build draws out
        # (its leak check at exit), is printed above.
        self.assertLess(waited, 2.0, server.lines)
        # The deletion without QUIT was not made.
        self.assertEqual(len(os.listdir(os.path.join(self.data, "MailBoxes", "alice"))), 1)

    def test_admin_restart_runs_the_program_again(self):
        self.configure()
        options = OPTIONS.replace("</data>", "  <portadminallow>127.0.0.1</portadminallow>\n"
                                  "  <portadminpassword>letmein</portadminpassword>\n</data>")
        write(os.path.join(self.data, "Options.xml"), options)
        server = Server(self.cwd, "/smtpport=0", "/popport=0")
        try:
            smtp_port, _ = server.ports()
            smtp = smtplib.SMTP("127.0.0.1", smtp_port, timeout=WAIT)
            self.assertEqual(smtp.docmd("ADMIN", "letmein FORCERESTART"),
                             (200, b"Okay Will Forcefully Restart"))
            smtp.close()
            server.wait_line(r"Closed down\.")
            # The same process, started again with its own command line.
            server.wait_line_after(len(server.lines), LISTENING % "SMTP", START_WAIT)
        finally:
            status, _ = server.stop()
        self.assertEqual(status, 0, server.errors())
        log = read(os.path.join(self.data, "Logs", "LogSMTPServer.xml"))
        self.assertEqual(log.count("**** Application Started ****"), 2)

    def test_failed_starts_exit_with_1(self):
        self.configure()
        blocked = os.path.join(self.cwd, "file")
        write(blocked, "not a folder")
        cases = [
            (["/data=" + blocked], b"the data folder cannot be used"),
            (["/installservice", "/silent"], None),  # nothing at all
            (["/installservice"], b"Service failed to install."),
            (["/removeservice"], b"Service failed to be removed as a service."),
            (["/smtpport=smtp"], b"/smtpport=smtp is not a port number"),
            (["/console=80a"], b"/console=80a is not a port number"),
        ]
        for switches, text in cases:
            with self.subTest(switches=switches):
                # The case's switches come first: the first of two equal switches counts.
                # Without systemctl on PATH the service switches fail before they change
                # anything, whatever machine the test runs on.
                run = subprocess.run([BINARY, "/noconsole", *switches, "/smtpport=0",
                                      "/popport=0"], cwd=self.cwd, capture_output=True,
                                     env=dict(os.environ, PATH="/nonexistent"),
                                     timeout=START_WAIT)
                self.assertEqual(run.returncode, 1, run.stderr)
                if text is None:
                    self.assertEqual(run.stderr, b"")
                else:
                    self.assertIn(text, run.stderr)
        # A path that merely contains a switch is not taken for it.
        other = os.path.join(self.cwd, "x") + "/installservice"
        os.makedirs(other)
        write(os.path.join(other, "Options.xml"), OPTIONS)
        server = Server(self.cwd, "/smtpport=0", "/popport=0", "/data=" + other)
        try:
            server.ports()
        finally:
            status, _ = server.stop()
        self.assertEqual(status, 0, server.errors())


SKIPPED = 77  # the exit status that tells ctest a test did not run


def run_tests(module, argv):
    """Runs the test classes of `module`: all, or those named in `argv`; "--except NAME" leaves
    one out. Returns the exit status: 1 when a test failed, SKIPPED when one was skipped (each
    reason printed), else 0. A skip is never reported as a pass."""
    names, left_out = [], set()
    args = iter(argv)
    for a in args:
        if a == "--except":
            left_out.add(next(args))
        else:
            names.append(a)
    loader = unittest.TestLoader()
    suite = unittest.TestSuite()
    for name in dir(module):
        cls = getattr(module, name)
        if (isinstance(cls, type) and issubclass(cls, unittest.TestCase)
                and cls.__module__ == module.__name__ and name not in left_out
                and (not names or name in names)):
            suite.addTests(loader.loadTestsFromTestCase(cls))
    result = unittest.TextTestRunner(verbosity=2).run(suite)
    if not result.wasSuccessful():
        return 1
    if result.skipped:
        for test, why in result.skipped:
            print("skipped: %s: %s" % (test.id(), why))
        return SKIPPED
    return 0


if __name__ == "__main__":
    BINARY = os.path.abspath(sys.argv.pop(1))
    sys.exit(run_tests(sys.modules[__name__], sys.argv[1:]))

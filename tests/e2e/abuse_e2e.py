#!/usr/bin/env python3
"""The mailserver binary under abuse, on loopback: password guessing across connections and
ports, recipient floods, bad bytes in commands. Another 127.x address bound as the source is the
same client (this machine's own users); a client from another host is OTHER_HOST, an address
the run adds to the loopback interface of a network namespace of its own.

usage: abuse_e2e.py MAILSERVER
"""

import os
import poplib
import re
import select
import selectors
import shutil
import signal
import smtplib
import socket
import subprocess
import sys
import tempfile
import threading
import time
import unittest

import mailserver_e2e as e2e
from mailserver_e2e import Server, write, read

WAIT = e2e.WAIT
OTHER_HOST = "10.200.0.1"  # only inside the run's own network namespace

MAILBOXES = e2e.MAILBOXES.replace("</queue>", """<item>
  <mailboxname>postmaster</mailboxname>
  <password>pm-secret</password>
</item>
</queue>""")


class POP3From(poplib.POP3):
    """poplib's client with the source address of its connection chosen."""

    def __init__(self, source, port):
        self._source = source
        super().__init__("127.0.0.1", port, timeout=WAIT)

    def _create_socket(self, timeout):
        return socket.create_connection((self.host, self.port), timeout,
                                        source_address=(self._source, 0))


def smtp_from(source, port):
    return smtplib.SMTP("127.0.0.1", port, timeout=WAIT, source_address=(source, 0))


class RawSMTP:
    """Command lines as bytes, replies as (code, text of the last line)."""

    def __init__(self, port, source="127.0.0.1"):
        self.sock = socket.create_connection(("127.0.0.1", port), WAIT,
                                             source_address=(source, 0))
        self.file = self.sock.makefile("rb")
        self.reply()

    def reply(self):
        while True:
            line = self.file.readline(4096)
            if not line:
                return None, b""
            if line[3:4] != b"-":
                return int(line[:3]), line[4:].rstrip(b"\r\n")

    def cmd(self, line):
        self.sock.sendall(line + b"\r\n")
        return self.reply()

    def close(self):
        self.file.close()
        self.sock.close()


class ServerCase(unittest.TestCase):
    """A server on a fresh data folder of its own for each test."""

    EXTRA_OPTIONS = ("  <smtpauth>1</smtpauth>\n"
                     "  <portadminallow>127.0.0.1-127.0.0.2</portadminallow>\n"
                     "  <portadminpassword>letmein</portadminpassword>\n")
    POP_RULES = e2e.POP_RULES

    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory(prefix="mailserver-abuse-")
        self.cwd = self.tmp.name
        self.data = os.path.join(self.cwd, "Data")
        os.mkdir(self.data)
        os.chmod(self.data, 0o755)  # made private at start
        write(os.path.join(self.data, "Options.xml"),
              e2e.OPTIONS.replace("</data>", self.EXTRA_OPTIONS + "</data>"))
        write(os.path.join(self.data, "Domains.xml"), e2e.DOMAINS)
        write(os.path.join(self.data, "MailBoxes.xml"), MAILBOXES)
        write(os.path.join(self.data, "IpRulesPOP.xml"), self.POP_RULES)
        self.server = Server(self.cwd, "/smtpport=0", "/popport=0")
        self.smtp_port, self.pop_port = self.server.ports()
        self.assertEqual(os.stat(self.data).st_mode & 0o777, 0o700)

    def stop(self):
        if self.server.proc.poll() is None:
            status, _ = self.server.stop()
            self.assertEqual(status, 0, self.server.errors())

    def tearDown(self):
        try:
            self.stop()
        finally:
            self.tmp.cleanup()

    def smtp_log(self):
        return read(os.path.join(self.data, "Logs", "LogSMTPServer.xml"))

    def count(self, user, password):
        pop = POP3From("127.0.0.1", self.pop_port)
        pop.user(user)
        pop.pass_(password)
        n = pop.stat()[0]
        pop.quit()
        return n


class Abuse(ServerCase):
    def test_password_guessing_is_refused_per_address_across_connections_and_ports(self):
        # (Other hosts, and the account's own wait, are tested on the guard's injected clock.)
        guesser, other = "127.0.0.1", "127.0.0.2"
        # 20 guesses over 20 connections, half of them POP3 PASS, half AUTH LOGIN (the tenth,
        # which begins the refusal, among them); all different: a repeat would count once.
        for n in range(20):
            if n % 2 == 1:
                with smtp_from(guesser, self.smtp_port) as smtp:
                    smtp.ehlo("guesser.test")
                    with self.assertRaises(smtplib.SMTPException):
                        smtp.login("alice", "guess%d" % n)
            else:
                pop = POP3From(guesser, self.pop_port)
                pop.user("alice")
                with self.assertRaises(poplib.error_proto):
                    pop.pass_("guess%d" % n)
                pop.close()
        # The right password from the guessing address is refused without being looked at.
        with smtp_from(guesser, self.smtp_port) as smtp:
            smtp.ehlo("guesser.test")
            with self.assertRaises(smtplib.SMTPAuthenticationError) as refused:
                smtp.login("alice", "wonderland")
            self.assertEqual(refused.exception.smtp_code, 454)
            # So is the administrative password.
            self.assertEqual(smtp.docmd("ADMIN", "letmein HIDE")[0], 500)
        pop = POP3From(guesser, self.pop_port)
        pop.user("alice")
        with self.assertRaises(poplib.error_proto) as refused:
            pop.pass_("wonderland")
        self.assertIn(b"Too many failed logins", refused.exception.args[0])
        pop.close()
        # Every address of this machine is the same guesser: 127.0.0.0/8 counts as one.
        with smtp_from(other, self.smtp_port) as smtp:
            smtp.ehlo("other.test")
            with self.assertRaises(smtplib.SMTPAuthenticationError) as refused:
                smtp.login("alice", "wonderland")
            self.assertEqual(refused.exception.smtp_code, 454)
        pop = POP3From(other, self.pop_port)
        pop.user("alice")
        with self.assertRaises(poplib.error_proto):
            pop.pass_("wonderland")
        pop.close()
        self.stop()
        self.assertEqual(self.smtp_log().count("failed logins from 127.0.0.1"), 1)

    def test_recipient_floods_store_one_copy_per_mailbox_and_stop_at_1000(self):
        # Every unknown name of the local domain leads to the postmaster: one copy for all 50.
        with smtp_from("127.0.0.1", self.smtp_port) as smtp:
            names = ["nobody%d@example.test" % n for n in range(50)]
            self.assertEqual(smtp.sendmail("bob@example.test", names, "Subject: 50\r\n\r\nx\r\n"),
                             {})
        self.assertEqual(self.count("postmaster", "pm-secret"), 1)
        with smtp_from("127.0.0.1", self.smtp_port) as smtp:
            smtp.ehlo("flood.test")
            smtp.mail("bob@example.test")
            for n in range(1000):
                self.assertEqual(smtp.rcpt("x%d@example.test" % n)[0], 250)
            self.assertEqual(smtp.rcpt("alice@example.test"), (452, b"Too many recipients"))
            self.assertEqual(smtp.data(b"Subject: 1001\r\n\r\nx\r\n")[0], 250)
        self.assertEqual(self.count("postmaster", "pm-secret"), 2)
        self.assertEqual(self.count("alice", "wonderland"), 0)

    def test_bad_bytes_in_arguments_are_refused_and_helo_cannot_forge_received(self):
        cases = [
            (b"HELO host\x1bname", 501),
            (b"HELO trusted.example.org ([10.0.0.1])\tby mx.example.org", 501),
            (b"HELO host\xffname", 501),
            (b"EHLO DESKTOP_01.office", 250),
            (b"HELO [127.0.0.1]", 250),
            (b"MAIL FROM:<a\x0b@example.test>", 501),
            (b"MAIL FROM:<a\x0c@example.test>", 501),
            (b"MAIL FROM:<a\x7f@example.test>", 501),
            (b"MAIL FROM:<a\xff@example.test>", 501),
            (b"MAIL FROM:a><\tRCPT", 501),
            (b"MAIL FROM:a>b@example.test", 501),
            (b"MAIL FROM:<bob@example.test> SIZE=10\x1b", 501),
            (b"MAIL FROM:<bob@example.test>", 250),
            (b"RCPT TO:<alice\xff@example.test>", 501),
            (b"RCPT TO:<al\x1bice@example.test>", 501),
            (b"RCPT TO:<a<b@example.test>", 501),
            (b'RCPT TO:<"j\xc3\xb6rg"@example.test>', 250),
        ]
        session = RawSMTP(self.smtp_port)
        try:
            for line, code in cases:
                with self.subTest(line=line):
                    self.assertEqual(session.cmd(line)[0], code)
        finally:
            session.close()
        # A HELO outside the syntax of a name is not written into the Received header.
        session = RawSMTP(self.smtp_port)
        try:
            self.assertEqual(session.cmd(b"HELO trusted.example.org ([10.0.0.1]) by mx")[0], 250)
            for line, code in [(b"MAIL FROM:<bob@example.test>", 250),
                               (b"RCPT TO:<alice@example.test>", 250), (b"DATA", 354),
                               (b"Subject: forged\r\n\r\nx\r\n.", 250)]:
                self.assertEqual(session.cmd(line)[0], code, line)
        finally:
            session.close()
        pop = POP3From("127.0.0.1", self.pop_port)
        pop.user("alice")
        pop.pass_("wonderland")
        text = b"\r\n".join(pop.retr(1)[1])
        pop.quit()
        self.assertIn(b"Received: from unknown ([127.0.0.1])", text)
        self.assertNotIn(b"trusted.example.org", text)
        self.stop()
        log = read(os.path.join(self.data, "Logs", "LogSMTPServer.xml"))
        self.assertIsNone(re.search(r"[\x00-\x08\x0b\x0c\x0e-\x1f\x7f]", log))


class AnotherHost(ServerCase):
    """Slots against a client from another host: OTHER_HOST, in the run's network namespace."""

    # The POP3 rules let the other host in too.
    POP_RULES = e2e.POP_RULES.replace("</queue>", """<item>
  <allowstr>Allowed</allowstr>
  <startipstr>%s</startipstr>
  <endipstr>%s</endipstr>
</item>
</queue>""" % (OTHER_HOST, OTHER_HOST))

    def setUp(self):
        if not os.environ.get("ABUSE_NET_NS"):
            if os.environ.get("CI") == "true":
                self.fail("no network namespace of the run's own (CI=true)")
            self.skipTest("no network namespace of the run's own")
        super().setUp()

    def test_silent_loopback_connections_leave_a_client_from_another_host_greeted_at_once(self):
        # 400 connections that say nothing, from 58 loopback addresses: 20 from each of 18, one
        # from each of 40 more. Counted as that many addresses they held every POP3 slot (the
        # 40 kept for addresses that hold none among them) until the minute before a login ran
        # out; loopback is one holder, which gets what one address may hold.
        sources = ["127.0.5.%d" % a for a in range(1, 19) for _ in range(20)]
        sources += ["127.0.6.%d" % a for a in range(1, 41)]
        for port, greeting, limit in [(self.pop_port, b"+OK", 20), (self.smtp_port, b"220", 50)]:
            with self.subTest(port=port):
                held, greeted = [], []
                try:
                    for source in sources:
                        sock = socket.create_connection(("127.0.0.1", port), WAIT,
                                                        source_address=(source, 0))
                        held.append(sock)
                    for sock in held:
                        try:
                            first = sock.makefile("rb").readline(4096)
                        except ConnectionResetError:
                            first = b""
                        if first.startswith(greeting):
                            greeted.append(sock)
                    other = socket.create_connection(("127.0.0.1", port), WAIT,
                                                     source_address=(OTHER_HOST, 0))
                    try:
                        try:
                            first = other.makefile("rb").readline(4096)
                        except ConnectionResetError:
                            first = b"(reset)"
                        self.assertTrue(first.startswith(greeting), first)
                    finally:
                        other.close()
                    # Before the deadline: the silent connections that were greeted are all
                    # still open, with nothing more said to them.
                    # (poll: the descriptors pass select's limit of 1024.)
                    poll = select.poll()
                    for sock in greeted:
                        poll.register(sock, select.POLLIN)
                    self.assertEqual(poll.poll(0), [])
                    self.assertEqual(len(greeted), limit)
                finally:
                    for sock in held:
                        sock.close()


class Flooders:
    """Connections that pipeline NOOPs as fast as the server takes them, from one thread; those
    of `readers` read and drop their replies, the others never read."""

    def __init__(self, port, count, readers):
        self.replies = 0
        self.readers_answered = set()  # the reading connections that have had replies
        self.readers = readers
        self.stop = threading.Event()
        self.sel = selectors.DefaultSelector()
        self.socks = []
        for n in range(count):
            sock = socket.create_connection(("127.0.0.1", port), WAIT)
            sock.setblocking(False)
            self.socks.append(sock)
            self.sel.register(sock, selectors.EVENT_WRITE
                              | (selectors.EVENT_READ if n < readers else 0))
        self.thread = threading.Thread(target=self._run, daemon=True)
        self.thread.start()

    def _run(self):
        chunk = b"NOOP\r\n" * 2000
        deadline = time.monotonic() + e2e.START_WAIT + 4 * WAIT  # stopped by close()
        while not self.stop.is_set() and time.monotonic() < deadline and self.sel.get_map():
            for key, events in self.sel.select(0.1):
                try:
                    if events & selectors.EVENT_READ:
                        got = key.fileobj.recv(1 << 16)
                        self.replies += len(got)
                        if got:
                            self.readers_answered.add(key.fileobj.fileno())
                        if not got:
                            self.sel.unregister(key.fileobj)
                            continue
                    if events & selectors.EVENT_WRITE:
                        key.fileobj.send(chunk)
                except (BlockingIOError, InterruptedError):
                    pass
                except OSError:  # cut by the server: a non-reader past its limits
                    self.sel.unregister(key.fileobj)

    def wait_running(self):
        """Whether the flood runs: every reading connection has had replies. Bounded as a start
        is, not by a throughput: a loaded machine serves the flood slowly, but it serves it."""
        deadline = time.monotonic() + e2e.START_WAIT
        while (len(self.readers_answered) < self.readers and time.monotonic() < deadline
               and self.thread.is_alive()):
            time.sleep(0.05)  # the flood's own pace; nothing to wait on
        return len(self.readers_answered) >= self.readers

    def close(self):
        self.stop.set()
        self.thread.join(WAIT)
        for sock in self.socks:
            sock.close()


class Flood(ServerCase):
    def test_twenty_flooding_connections_leave_a_fresh_client_served_at_once(self):
        flood = Flooders(self.smtp_port, 20, readers=10)
        try:
            self.assertTrue(flood.wait_running())
            # A fresh client of either port, from another address, is greeted and answered
            # again and again while the flood goes on. Starved, the greeting took 30 s and more
            # (here: past the socket's WAIT, an error). The bound is what tells the two apart,
            # with room for a sanitizer build beside another suite on two cores (3.7 s seen):
            # the median of three under ten seconds.
            times = {self.smtp_port: [], self.pop_port: []}
            for port, greeting, command, answer in 3 * [
                    (self.smtp_port, b"220", b"NOOP", b"250"),
                    (self.pop_port, b"+OK", b"USER alice", b"+OK")]:
                start = time.monotonic()
                sock = socket.create_connection(("127.0.0.1", port), WAIT,
                                                source_address=("127.0.0.2", 0))
                replies = sock.makefile("rb")
                self.assertTrue(replies.readline(4096).startswith(greeting))
                greeted = time.monotonic()
                sock.sendall(command + b"\r\n")
                self.assertTrue(replies.readline(4096).startswith(answer))
                times[port].append((greeted - start, time.monotonic() - greeted))
                replies.close()
                sock.close()
            for port, rounds in times.items():
                for n in (0, 1):
                    taken = sorted(r[n] for r in rounds)
                    self.assertLess(taken[1], 10.0, (port, rounds))
            self.assertTrue(flood.thread.is_alive())
        finally:
            flood.close()
        # With the flood's sockets closed nothing is left to wait for: the stop is at once.
        status, seconds = self.server.stop()
        self.assertEqual(status, 0, self.server.errors())
        waited = e2e.stop_wait(self.server.lines)
        print("stopped after the flood: the connections ended after %.1f s, the program %.2f s "
              "after SIGTERM" % (waited, seconds))
        self.assertLess(waited, 2.0, self.server.lines)


def pop3_lines(listener):
    """Accepts one connection on `listener`, greets it as a POP3 server and yields (connection,
    command line) until the client goes or the caller stops asking."""
    listener.settimeout(WAIT)
    try:
        conn, _ = listener.accept()
    except OSError:
        return
    with conn:
        f = conn.makefile("rb")
        conn.sendall(b"+OK ready\r\n")
        for line in iter(lambda: f.readline(1000), b""):
            yield conn, line


class OneSessionProvider:
    """A POP3 provider on loopback for one session, offering one message of `size` bytes with
    the unique id `uid`; `retr` answers RETR (False ends the session)."""

    def __init__(self, size, uid):
        self.size, self.uid = size, uid
        self.listener = socket.create_server(("127.0.0.1", 0))
        self.port = self.listener.getsockname()[1]
        threading.Thread(target=self.serve, daemon=True).start()

    def retr(self, conn):
        return True

    def dele(self):
        pass

    def serve(self):
        for conn, line in pop3_lines(self.listener):
            word = line.split()[0].upper() if line.split() else b""
            if word == b"STAT":
                conn.sendall(b"+OK 1 %d\r\n" % self.size)
            elif word == b"LIST":
                conn.sendall(b"+OK\r\n1 %d\r\n.\r\n" % self.size)
            elif word == b"UIDL":
                conn.sendall(b"+OK\r\n1 %s\r\n.\r\n" % self.uid)
            elif word == b"RETR":
                if not self.retr(conn):
                    return
            elif word == b"DELE":
                self.dele()
                conn.sendall(b"+OK\r\n")
            elif word == b"QUIT":
                conn.sendall(b"+OK bye\r\n")
                return
            else:
                conn.sendall(b"+OK\r\n")

    def close(self):
        self.listener.close()


class TricklingProvider(OneSessionProvider):
    """Lists one message and sends it a byte every half second after RETR's +OK: it never goes
    idle, and never ends."""

    def __init__(self):
        self.retr_asked = threading.Event()
        self.stop = threading.Event()
        super().__init__(100000, b"slow-one")

    def retr(self, conn):
        conn.sendall(b"+OK\r\n")
        self.retr_asked.set()
        for _ in range(600):  # 5 minutes at most
            if self.stop.is_set():
                return False
            try:
                conn.sendall(b"x")
            except OSError:
                return False
            time.sleep(0.5)
        return False

    def close(self):
        self.stop.set()
        super().close()


class CollectingCase(ServerCase):
    EXTRA_OPTIONS = ServerCase.EXTRA_OPTIONS + "  <collecttype>2</collecttype>\n"

    def collect_from(self, port, fields=""):
        """Restarts the server with one account at the provider on `port` (and the account's
        `fields`, XML) and starts a run."""
        self.server.stop(signal.SIGKILL)
        write(os.path.join(self.data, "POPCollects.xml"),
              "<?xml version=\"1.0\"?>\n<queue>\n<item>\n"
              "  <cserver>127.0.0.1</cserver>\n  <cport>%d</cport>\n"
              "  <cuser>alice</cuser>\n  <cpassword>pw</cpassword>\n%s"
              "</item>\n</queue>\n" % (port, fields))
        self.server = Server(self.cwd, "/smtpport=0", "/popport=0")
        self.smtp_port, self.pop_port = self.server.ports()
        session = RawSMTP(self.smtp_port)
        self.assertEqual(session.cmd(b"ADMIN letmein COLLECTNOW")[0], 200)
        session.close()


class GracefulClose(CollectingCase):

    def test_a_provider_that_trickles_holds_the_graceful_close_thirty_seconds_at_most(self):
        provider = TricklingProvider()
        try:
            self.collect_from(provider.port)
            self.assertTrue(provider.retr_asked.wait(WAIT),
                            "the collector did not ask for the message")
            start = time.monotonic()
            self.server.proc.send_signal(signal.SIGTERM)
            self.server.wait_exit(60)
            self.assertLess(time.monotonic() - start, 40)
            self.assertEqual(self.server.proc.returncode, 0)
        finally:
            provider.close()

    def test_a_provider_that_stalls_past_the_size_limit_does_not_hold_the_stop(self):
        # The message is being thrown away (past the account's 100 KB) when the provider stops
        # sending: the stop does not wait for it. Held, it took the 30 s bound.
        provider = StallingProvider()
        try:
            self.collect_from(provider.port, "  <cmaxkb>100</cmaxkb>\n")
            self.assertTrue(provider.stalled.wait(WAIT), "the collector did not ask for the message")
            status, seconds = self.server.stop()
            self.assertEqual(status, 0, self.server.errors())
            waited = e2e.stop_wait(self.server.lines)
            print("stopped with a stalled provider: the connections ended after %.1f s, the "
                  "program %.2f s after SIGTERM" % (waited, seconds))
            self.assertLess(waited, 10.0, self.server.lines)
        finally:
            provider.close()


class StallingProvider(OneSessionProvider):
    """Lists one small message, then sends 300 KB for it and stops in the middle of a line,
    holding the connection open."""

    def __init__(self):
        self.stalled = threading.Event()
        self.stop = threading.Event()
        super().__init__(1000, b"stalls")

    def retr(self, conn):
        conn.sendall(b"+OK\r\n" + 3000 * (b"y" * 98 + b"\r\n") + b"half a li")
        self.stalled.set()
        self.stop.wait(WAIT * 4)
        return False

    def close(self):
        self.stop.set()
        super().close()


class OneMessageProvider(OneSessionProvider):
    """Offers `message` and tells when it has sent it whole and when the collector deleted it."""

    def __init__(self, message):
        self.message = message
        self.sent = threading.Event()
        self.deleted = threading.Event()
        super().__init__(len(message), b"the-one")

    def retr(self, conn):
        conn.sendall(b"+OK\r\n" + self.message.replace(b"\r\n.", b"\r\n..") + b".\r\n")
        self.sent.set()
        return True

    def dele(self):
        self.deleted.set()


class CollectKill(CollectingCase):

    def test_a_kill_while_a_collected_messages_copies_are_written_leaves_none(self):
        """A collected message to 24 mailboxes, the program killed (SIGKILL) once a few or
        nearly all of its copies are under way: it was not deleted at the provider, so after
        the restart no mailbox holds it, and the next collection stores it once in each."""
        names = ["box%02d" % i for i in range(24)]
        write(os.path.join(self.data, "MailBoxes.xml"), '<?xml version="1.0"?>\n<queue>\n' +
              "".join("<item>\n  <mailboxname>%s</mailboxname>\n  <password>pw</password>\n"
                      "</item>\n" % n for n in names) + "</queue>\n")
        message = (b"From: s@remote.example\r\nTo: " +
                   b", ".join(b"%s@example.test" % n.encode() for n in names) +
                   b"\r\nSubject: collected once\r\n\r\n" +
                   b"A line of padding to give the message some size, once a copy.\r\n" * 40000)

        def listed(n, under="MailBoxes"):
            try:
                return os.listdir(os.path.join(self.data, under, n))
            except FileNotFoundError:
                return []

        def copies():
            for n in names:
                self.assertEqual([f for f in listed(n) if f.startswith(".")], [], n)
            return {len(listed(n)) for n in names}

        for under_way in (3, 21):
            with self.subTest(under_way=under_way):
                provider = OneMessageProvider(message)
                try:
                    self.collect_from(provider.port)
                    deadline = time.monotonic() + e2e.START_WAIT
                    seen = 0
                    while (seen < under_way and time.monotonic() < deadline
                           and not provider.deleted.is_set()):
                        seen = sum(1 for n in names for f in listed(n)
                                   if f.endswith(".tmp") or f.endswith(".eml"))
                        time.sleep(0.001)
                    self.server.proc.kill()
                    self.server.proc.wait(WAIT)
                    self.assertGreaterEqual(seen, under_way)
                    self.assertFalse(provider.deleted.is_set(), "the kill came after the DELE")
                finally:
                    provider.close()
                # The start takes back what the kill left: nothing is listed.
                self.server = Server(self.cwd, "/smtpport=0", "/popport=0")
                self.server.ports()
                self.assertEqual(copies(), {0})
                self.assertEqual(listed("Placing", ""), [])
                provider = OneMessageProvider(message)
                try:
                    self.collect_from(provider.port)
                    self.assertTrue(provider.deleted.wait(e2e.START_WAIT), "not collected again")
                    self.assertEqual(copies(), {1})
                    self.assertEqual(self.count(names[0], "pw"), 1)
                finally:
                    provider.close()
                for n in names:
                    shutil.rmtree(os.path.join(self.data, "MailBoxes", n))


class ManyMessageProvider:
    """A POP3 provider on loopback for one session, offering `messages` (bytes each); it tells
    when each has been sent whole and which the collector deleted. LIST says the sizes in
    `listed` where given (a provider's claim only), else the real ones."""

    def __init__(self, messages, listed=None):
        self.messages = messages
        self.listed = listed or [len(m) for m in messages]
        self.sent = [threading.Event() for _ in messages]
        self.deleted = set()
        self.quit = threading.Event()
        self.listener = socket.create_server(("127.0.0.1", 0))
        self.port = self.listener.getsockname()[1]
        threading.Thread(target=self.serve, daemon=True).start()

    def serve(self):
        sizes = [len(m) for m in self.messages]
        for conn, line in pop3_lines(self.listener):
            words = line.split()
            word = words[0].upper() if words else b""
            n = int(words[1]) if len(words) > 1 and words[1].isdigit() else 0
            if word == b"STAT":
                conn.sendall(b"+OK %d %d\r\n" % (len(sizes), sum(sizes)))
            elif word == b"LIST":
                listing = b"".join(b"%d %d\r\n" % (i + 1, size)
                                   for i, size in enumerate(self.listed))
                conn.sendall(b"+OK\r\n" + listing + b".\r\n")
            elif word == b"UIDL":
                ids = b"".join(b"%d uid-%d\r\n" % (i + 1, i + 1) for i in range(len(sizes)))
                conn.sendall(b"+OK\r\n" + ids + b".\r\n")
            elif word == b"RETR" and 1 <= n <= len(sizes):
                body = self.messages[n - 1].replace(b"\r\n.", b"\r\n..")
                conn.sendall(b"+OK\r\n" + body + b".\r\n")
                self.sent[n - 1].set()
            elif word == b"DELE":
                self.deleted.add(n)
                conn.sendall(b"+OK\r\n")
            elif word == b"QUIT":
                conn.sendall(b"+OK bye\r\n")
                self.quit.set()
                return
            else:
                conn.sendall(b"+OK\r\n")

    def close(self):
        self.listener.close()


class AnswerTimes:
    """How long clients waited for an answer while the collector worked. A server held by the
    collector's work kept clients waiting for the whole of it (13 to 86 s in a release build);
    a free one answers at once. The typical wait must be under a second and none may reach
    HELD: a lone slow answer on a loaded machine is the machine's doing, not a held server."""

    HELD = 5.0

    def __init__(self, case):
        self.case = case
        self.waits = []

    def add(self, what, seconds):
        self.waits.append(seconds)
        self.case.assertLess(seconds, self.HELD, "%s waited %.1f s" % (what, seconds))

    def check(self):
        self.case.assertTrue(self.waits, "no client came")
        waits = sorted(self.waits)
        if len(waits) >= 5:  # fewer say nothing of a typical wait
            self.case.assertLess(waits[len(waits) // 2], 1.0, "the typical wait: %s" % waits)


class CollectCost(CollectingCase):

    def test_an_smtp_client_is_greeted_within_a_second_while_a_hostile_header_is_collected(self):
        # Received: with "for<" repeated and no "@": when each "for" looked at the rest of the
        # header again, 512 KB of it held the program's main thread for 82 s in a release build
        # (longer under the sanitizers), and no server greeted anyone meanwhile.
        message = (b"Received: " + b"for<" * (128 << 10) + b"\r\nFrom: s@remote.example\r\n"
                   b"To: alice@example.test\r\nSubject: hostile\r\n\r\nbody\r\n")
        provider = OneMessageProvider(message)
        try:
            self.collect_from(provider.port)
            self.assertTrue(provider.sent.wait(WAIT), "the collector did not fetch the message")
            # Clients come one after another until the message is stored (deleted at the
            # provider only then): each is greeted within a second, the first while the
            # collector reads the message or looks for its recipients.
            deadline = time.monotonic() + WAIT
            waits = AnswerTimes(self)
            for _ in range(1000):
                start = time.monotonic()
                greeting = RawSMTP(self.smtp_port)
                waits.add("an SMTP greeting", time.monotonic() - start)
                self.assertEqual(greeting.cmd(b"NOOP")[0], 250)
                greeting.close()
                if provider.deleted.is_set() or time.monotonic() > deadline:
                    break
            waits.check()
            self.assertTrue(provider.deleted.is_set(), "the message was not collected")
            # It went where its To says.
            self.assertEqual(self.count("alice", "wonderland"), 1)
        finally:
            provider.close()

    def test_both_servers_answer_while_a_collected_message_is_stored_to_a_hundred_mailboxes(self):
        # 4 MB to 100 mailboxes: written on the collector's own thread, its copies held every
        # server of that thread for seconds (a client waited 5.3 s for its greeting).
        names = ["u%03d" % i for i in range(100)]
        write(os.path.join(self.data, "MailBoxes.xml"), MAILBOXES.replace("</queue>", "".join(
            "<item>\n  <mailboxname>%s</mailboxname>\n  <password>pw</password>\n</item>\n" % n
            for n in names) + "</queue>"))
        message = (b"From: s@remote.example\r\nTo: " +
                   b", ".join(b"%s@example.test" % n.encode() for n in names) +
                   b"\r\nSubject: wide\r\n\r\n" + (b"y" * 998 + b"\r\n") * (4 << 10))
        provider = ManyMessageProvider([message])
        folders = [os.path.join(self.data, "MailBoxes", n) for n in names]

        def copies():
            return sum(1 for d in folders if os.path.isdir(d)
                       for f in os.listdir(d) if f.endswith(".eml"))

        try:
            self.collect_from(provider.port)
            self.assertTrue(provider.sent[0].wait(WAIT), "the collector did not fetch the message")
            # An SMTP client and a POP3 login one after another until the message is deleted at
            # the provider (once every copy is on disk): each answered within a second, and at
            # least one while the copies were being written (some there, the provider not yet
            # told).
            during = 0
            deadline = time.monotonic() + 4 * WAIT
            waits = AnswerTimes(self)
            for _ in range(10000):
                before = copies()
                start = time.monotonic()
                greeting = RawSMTP(self.smtp_port)
                waits.add("an SMTP greeting", time.monotonic() - start)
                self.assertEqual(greeting.cmd(b"NOOP")[0], 250)
                greeting.close()
                start = time.monotonic()
                pop = POP3From("127.0.0.1", self.pop_port)
                pop.user("alice")
                pop.pass_("wonderland")
                waits.add("a POP3 login", time.monotonic() - start)
                pop.quit()
                if before > 0 and 1 not in provider.deleted:
                    during += 1
                if provider.quit.is_set() or time.monotonic() > deadline:
                    break
            self.assertTrue(provider.quit.wait(WAIT), "the run did not end")
            self.assertEqual(provider.deleted, {1})
            self.assertEqual(copies(), 100)
            waits.check()
            self.assertGreater(during, 0, "no client came while the copies were written")
        finally:
            provider.close()

MB = 1 << 20


def free_bytes(path):
    st = os.statvfs(path)
    return st.f_bavail * st.f_frsize


def big_message(size):
    return b"Subject: big\r\n\r\n" + (b"x" * 998 + b"\r\n") * (size // 1000)


@unittest.skipUnless(os.environ.get("ABUSE_MOUNT_NS"), "needs a private mount namespace")
class SmallDisk(ServerCase):
    """The data folder on a small file system of the test's own (a tmpfs in a private mount
    namespace)."""

    MOUNT_OPTIONS = "size=96m,nr_inodes=2000"

    def setUp(self):
        self.disk = tempfile.mkdtemp(prefix="mailserver-disk-")
        subprocess.run(["mount", "-t", "tmpfs", "-o", self.MOUNT_OPTIONS, "tmpfs", self.disk],
                       check=True)
        real = tempfile.TemporaryDirectory
        tempfile.TemporaryDirectory = lambda prefix: real(prefix=prefix, dir=self.disk)
        try:
            super().setUp()
        finally:
            tempfile.TemporaryDirectory = real

    def tearDown(self):
        try:
            super().tearDown()
        finally:
            subprocess.run(["umount", self.disk], check=True)
            os.rmdir(self.disk)

    def fill_to(self, free):
        """Grows a filler file until the file system has `free` bytes left."""
        with open(os.path.join(self.disk, "filler"), "ab") as f:
            f.write(b"\0" * max(0, free_bytes(self.disk) - free))

    def send(self, recipients, data):
        with smtp_from("127.0.0.1", self.smtp_port) as smtp:
            return smtp.sendmail("bob@example.test", recipients, data)

    def files(self, mailbox):
        folder = os.path.join(self.data, "MailBoxes", mailbox)
        return [f for f in os.listdir(folder) if f.endswith(".eml")] if os.path.isdir(folder) else []

    def test_a_reserve_of_free_space_refuses_new_mail_while_dele_still_works(self):
        self.assertEqual(self.send(["alice@example.test"], big_message(10 * MB)), {})
        # 70 MB free: the message would leave less than the 64 MB reserve.
        self.fill_to(70 * MB)
        with self.assertRaises(smtplib.SMTPDataError) as refused:
            self.send(["alice@example.test"], big_message(10 * MB))
        self.assertEqual(refused.exception.smtp_code, 452)
        # Below the reserve already: refused at DATA.
        self.fill_to(60 * MB)
        with smtp_from("127.0.0.1", self.smtp_port) as smtp:
            smtp.mail("bob@example.test")
            smtp.rcpt("alice@example.test")
            self.assertEqual(smtp.docmd("DATA")[0], 452)
        pop = POP3From("127.0.0.1", self.pop_port)
        pop.user("alice")
        pop.pass_("wonderland")
        self.assertEqual(pop.stat()[0], 1)
        self.assertTrue(pop.dele(1).startswith(b"+OK"))
        self.assertTrue(pop.quit().startswith(b"+OK"))
        self.assertEqual(self.count("alice", "wonderland"), 0)
        self.assertEqual(self.files("alice"), [])
        # One line a refusal (the message's at its end, the DATA command's), naming the disk.
        self.stop()
        log = self.smtp_log()
        self.assertEqual(log.count("452 The data folder's free space is below its reserve"),
                         2, log)
        self.assertNotIn("Out of memory", log)

    def test_a_disk_that_fills_part_way_keeps_no_copy_and_the_retry_stores_each_once(self):
        # One free inode: the first copy of a message to two mailboxes takes it, the second
        # finds the file system full.
        fillers = os.path.join(self.disk, "inodes")
        os.mkdir(fillers)
        made = []
        for n in range(100000):
            try:
                open(os.path.join(fillers, str(n)), "wb").close()
            except OSError:
                break
            made.append(n)
        self.assertLess(len(made), 100000)
        os.unlink(os.path.join(fillers, str(made.pop())))
        message = b"Subject: twice\r\n\r\nx\r\n"
        with self.assertRaises(smtplib.SMTPDataError) as refused:
            self.send(["alice@example.test", "postmaster@example.test"], message)
        self.assertEqual(refused.exception.smtp_code, 452)
        self.assertEqual(self.files("alice") + self.files("postmaster"), [])
        for n in made:
            os.unlink(os.path.join(fillers, str(n)))
        self.assertEqual(self.send(["alice@example.test", "postmaster@example.test"], message),
                         {})
        self.assertEqual(len(self.files("alice")), 1)
        self.assertEqual(len(self.files("postmaster")), 1)
        self.assertEqual(self.count("alice", "wonderland"), 1)
        self.assertEqual(self.count("postmaster", "pm-secret"), 1)
        # The first attempt stored alice's copy before postmaster's failed: it was taken back.
        self.stop()
        self.assertEqual(self.smtp_log().count("Saving into mailbox [postmaster]"), 2)


    def test_every_copy_counts_against_the_reserve_on_smtp_and_on_collection(self):
        names = ["alice", "postmaster", "carol"]
        write(os.path.join(self.data, "MailBoxes.xml"), MAILBOXES.replace(
            "</queue>", "<item>\n  <mailboxname>carol</mailboxname>\n"
            "  <password>pw</password>\n</item>\n</queue>"))
        wide = (b"From: s@remote.example\r\nTo: " +
                b", ".join(b"%s@example.test" % n.encode() for n in names) +
                b"\r\nSubject: wide\r\n\r\n" + (b"z" * 998 + b"\r\n") * (4 << 10))
        narrow = b"From: s@remote.example\r\nTo: alice@example.test\r\nSubject: n\r\n\r\nn\r\n"
        provider = ManyMessageProvider([wide, narrow])
        try:
            # 14 MB above the 64 MB reserve, 4 of them taken by the message's spool while it is
            # stored: two copies of 4 MB fit, not three.
            self.fill_to(78 * MB)
            write(os.path.join(self.data, "Options.xml"), e2e.OPTIONS.replace(
                "</data>", CollectingCase.EXTRA_OPTIONS + "</data>"))
            CollectingCase.collect_from(self, provider.port)
            self.assertTrue(provider.quit.wait(WAIT), "the run did not end")
            # The wide message stays at the provider; the account went on with the next one.
            self.assertEqual(provider.deleted, {2})
            self.assertTrue(provider.sent[0].is_set())
            self.assertEqual([self.files(n) == [] for n in names], [False, True, True])
            self.assertEqual(self.count("alice", "wonderland"), 1)
            # The same on SMTP: 452 before the 250, nothing written; two copies go through.
            self.fill_to(78 * MB)
            with self.assertRaises(smtplib.SMTPDataError) as refused:
                self.send(["%s@example.test" % n for n in names], big_message(4 * MB))
            self.assertEqual(refused.exception.smtp_code, 452)
            self.assertEqual(len(self.files("alice")), 1)
            self.assertEqual(self.files("postmaster") + self.files("carol"), [])
            self.assertEqual(self.send(["%s@example.test" % n for n in names[1:]],
                                       big_message(4 * MB)), {})
            self.assertEqual([len(self.files(n)) for n in names], [1, 1, 1])
            self.assertGreater(free_bytes(self.disk), 64 * MB)
        finally:
            provider.close()

    def test_a_collected_message_comes_only_while_its_copy_fits_above_the_reserve(self):
        # 20 MB above the reserve. A message of 30 MB listed as it is is not fetched; the same
        # listed as 1 KB stops going into its spool before the reserve is reached, and is read to
        # its end and let go; the small one after them is collected. Neither large one is deleted.
        big = (b"From: s@remote.example\r\nTo: alice@example.test\r\nSubject: big\r\n\r\n" +
               (b"y" * 998 + b"\r\n") * (30 << 10))
        narrow = b"From: s@remote.example\r\nTo: alice@example.test\r\nSubject: n\r\n\r\nn\r\n"
        provider = ManyMessageProvider([big, big, narrow], listed=[len(big), 1000, len(narrow)])
        lowest = [free_bytes(self.disk)]
        watching = threading.Event()
        watching.set()

        def watch():
            # The free space, sampled while the run goes on (a spool that passed the reserve
            # took it below 64 MB for as long as 10 MB took to write).
            while watching.is_set():
                lowest[0] = min(lowest[0], free_bytes(self.disk))
                time.sleep(0.001)

        watcher = threading.Thread(target=watch, daemon=True)
        try:
            write(os.path.join(self.data, "Options.xml"), e2e.OPTIONS.replace(
                "</data>", CollectingCase.EXTRA_OPTIONS + "</data>"))
            self.fill_to(84 * MB)
            watcher.start()
            CollectingCase.collect_from(self, provider.port)
            self.assertTrue(provider.quit.wait(WAIT), "the run did not end")
            watching.clear()
            watcher.join()
            self.assertEqual(provider.deleted, {3})
            self.assertFalse(provider.sent[0].is_set(), "the message listed as 30 MB was fetched")
            self.assertTrue(provider.sent[1].is_set())
            self.assertEqual(self.count("alice", "wonderland"), 1)
            self.assertGreater(lowest[0], 63 * MB)
        finally:
            watching.clear()
            provider.close()


if __name__ == "__main__":
    e2e.BINARY = os.path.abspath(sys.argv.pop(1))
    # The small file systems need a private mount namespace, the other host a network namespace:
    # the whole run moves into namespaces of its own (its loopback is a fresh one).
    if not os.environ.get("ABUSE_MOUNT_NS") and shutil.which("unshare"):
        for flags, net in (("-rmn", "1"), ("-rm", "")):
            probe = subprocess.run(["unshare", flags, "true"], capture_output=True)
            if probe.returncode == 0:
                env = dict(os.environ, ABUSE_MOUNT_NS="1", ABUSE_NET_NS=net)
                os.execvpe("unshare", ["unshare", flags, sys.executable,
                                       os.path.abspath(__file__), e2e.BINARY, *sys.argv[1:]], env)
    if os.environ.get("ABUSE_NET_NS"):
        subprocess.run(["ip", "link", "set", "lo", "up"], check=True)
        subprocess.run(["ip", "addr", "add", OTHER_HOST + "/8", "dev", "lo"], check=True)
    sys.exit(e2e.run_tests(sys.modules[__name__], sys.argv[1:]))

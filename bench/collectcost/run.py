#!/usr/bin/env python3
"""What collection costs the program: its CPU per unit and its peak memory while it collects
from a POP3 provider of this script's own on loopback that serves a hostile shape, each at three
sizes. A row starts the program on a data folder of its own (as bench/longline does) and asks
for one collect run (ADMIN bench COLLECTNOW); its CPU is the program's utime + stime from just
before the run to the run's end as the provider sees it, its memory the program's VmHWM then.

  received   one message whose header holds "Received: " and "for<" repeated (no "@"), SIZE KB
             (within the 1 MB of a header the recipient search reads)
  reversed   a listing of SIZE messages, LIST N..1 and UIDL 1..N (RETR then refused: the run ends)
  unlisted   LIST 1..N, then UIDL with N numbers LIST never gave before 1..N (RETR refused)
  skipped    SIZE messages each over the account's limit: TOP n 0 and skipped, one by one
  longids    a listing of SIZE messages whose UIDL ids are 16,000 bytes (RETR refused)
  nested     one message of a multipart nested SIZE deep
  words      one message whose Subject holds SIZE encoded words
  addresses  one message whose To and Cc hold SIZE addresses each
  mailboxes  one message whose To and Cc name SIZE distinct local mailboxes (half each) of the
             2,000 set up
  widecopies the same with a 4 MB body: SIZE copies of 4 MB written
  answers    the mailboxes message from alpha, every mailbox answering automatically: SIZE
             auto-responses written to alpha once the copies are stored
  smtpanswers the same message sent over SMTP to SIZE recipients instead of collected

A message is collected whole and stored; the units are MB of the message, 1,000 messages of the
listing, or 1,000 mailboxes named. While a row runs, a probe connects to the SMTP server and logs
in to the POP3 server in turn, one after another, and the longest wait for a greeting or a login's
answer is shown ("wait s"): the collection runs on the main thread beside both servers (its copies
are written on the collector's store threads). The answers' rows end once alpha holds every
answer.

usage: bench/collectcost/run.py BUILD_DIR [SHAPE ...]
BUILD_DIR is a release build (app/mailserver). Prints a table, the ratio of the largest size's
CPU per unit to the smallest's on each row, and the load average.
"""
import importlib.util
import os
import shutil
import socket
import sys
import tempfile
import threading
import time

_spec = importlib.util.spec_from_file_location(
    "longline", os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "longline",
                             "run.py"))
longline = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(longline)

WAIT = 600
HEAD = b"From: s@remote.example\r\nTo: alpha@bench.example\r\nSubject: cost\r\n"


def received(kb):
    return (b"Received: " + b"for<" * (kb * 256) + b"\r\n" + HEAD + b"\r\nbody\r\n")


def nested(depth):
    head = HEAD[:HEAD.index(b"Subject")] + b"Subject: nested\r\nMIME-Version: 1.0\r\n"
    parts = b"".join(b"Content-Type: multipart/mixed; boundary=\"b%d\"\r\n\r\n--b%d\r\n" % (i, i)
                     for i in range(depth))
    ends = b"".join(b"\r\n--b%d--\r\n" % i for i in reversed(range(depth)))
    return head + parts + b"Content-Type: text/plain\r\n\r\ninner\r\n" + ends


def words(count):
    subject = b" ".join(b"=?utf-8?q?w=C3=A9rd%d?=" % i for i in range(count))
    return b"From: s@remote.example\r\nTo: alpha@bench.example\r\nSubject: " + subject + \
        b"\r\n\r\nbody\r\n"


def addresses(count):
    to = b",\r\n ".join(b"r%d@remote.example" % i for i in range(count))
    return (b"From: s@remote.example\r\nTo: alpha@bench.example,\r\n " + to + b"\r\nCc: " + to +
            b"\r\nSubject: many\r\n\r\nbody\r\n")


BOXES = 2000


def box(i):
    return b"box%04d" % i


def mailboxes(count):
    """Every other mailbox of the 2,000, the first half in To and the rest in Cc."""
    named = [b"\"Box %d\" <%s@bench.example>" % (i, box(2 * i)) for i in range(count)]
    return (b"From: s@remote.example\r\nTo: " + b",\r\n ".join(named[:count // 2]) +
            b"\r\nCc: " + b",\r\n ".join(named[count // 2:]) + b"\r\nSubject: many boxes\r\n\r\n"
            b"body\r\n")


def answers(count):
    """The `mailboxes` message from alpha, which every named mailbox answers."""
    return mailboxes(count).replace(b"From: s@remote.example", b"From: alpha@bench.example")


def widecopies(count):
    """A 4 MB message to `count` mailboxes of the 2,000, named as `mailboxes` names them."""
    return mailboxes(count) + (b"y" * 998 + b"\r\n") * (4 << 10)


BOX_SHAPES = ("mailboxes", "widecopies", "answers", "smtpanswers")
ANSWER_SHAPES = ("answers", "smtpanswers")

# shape: (unit, sizes, kind, what the provider serves for a size)
SHAPES = {
    "received": ("MB", (64, 256, 1000), "message", received),
    "reversed": ("1k msgs", (16000, 64000, 256000), "listing", None),
    "unlisted": ("1k msgs", (16000, 64000, 256000), "listing", None),
    "skipped": ("1k msgs", (5000, 20000, 80000), "skipped", None),
    "longids": ("1k msgs", (2000, 8000, 32000), "listing", None),
    "nested": ("MB", (1000, 4000, 16000), "message", nested),
    "words": ("MB", (10000, 40000, 160000), "message", words),
    "addresses": ("MB", (10000, 40000, 160000), "message", addresses),
    "mailboxes": ("1k boxes", (125, 500, 1000), "message", mailboxes),
    "widecopies": ("1k boxes", (25, 50, 100), "message", widecopies),
    "answers": ("1k boxes", (125, 500, 1000), "message", answers),
    "smtpanswers": ("1k boxes", (125, 500, 1000), "smtp", answers),
}


class Provider(longline.Provider):
    """One shape of one size, served to every session; `ended` is set when a session ends."""

    def __init__(self, shape, size):
        self.ended = threading.Event()
        super().__init__()
        self.shape, self.size = shape, size
        self.message = SHAPES[shape][3](size) if SHAPES[shape][2] == "message" else None
        # Sent over SMTP instead: the provider is not asked.
        self.sent = SHAPES[shape][3](size) if SHAPES[shape][2] == "smtp" else None
        self.deleted = False

    def count(self):
        if self.deleted or self.sent is not None:
            return 0
        return 1 if self.message is not None else self.size

    def listing(self, word):
        """The lines of a LIST or UIDL reply, in pieces of at most 4096 lines."""
        n = self.count()
        if self.message is not None:
            yield b"1 %d\r\n" % len(self.message) if word == b"LIST" else b"1 m1\r\n"
            return
        if word == b"LIST":
            size = 4096 if self.shape == "skipped" else 100
            numbers, line = ((range(n, 0, -1) if self.shape == "reversed" else range(1, n + 1)),
                             lambda i: b"%d %d\r\n" % (i, size))
        elif self.shape == "longids":
            numbers, line = range(1, n + 1), lambda i: b"%d %d-%s\r\n" % (i, i, b"i" * 16000)
        else:
            if self.shape == "unlisted":
                for at in range(n + 1, 2 * n + 1, 4096):
                    yield b"".join(b"%d x%d\r\n" % (i, i) for i in range(at, min(at + 4096,
                                                                                   2 * n + 1)))
            numbers, line = range(1, n + 1), lambda i: b"%d u%d\r\n" % (i, i)
        for at in range(0, len(numbers), 4096):
            yield b"".join(line(i) for i in numbers[at:at + 4096])

    def session(self, conn):
        try:
            self.dialogue(conn)
        finally:
            self.ended.set()

    def dialogue(self, conn):
        f = conn.makefile("rb")
        conn.sendall(b"+OK ready\r\n")
        for line in iter(lambda: f.readline(1000), b""):
            words_ = line.split()
            word = words_[0].upper() if words_ else b""
            if word == b"STAT":
                conn.sendall(b"+OK %d %d\r\n" % (self.count(), 100 * self.count()))
            elif word in (b"LIST", b"UIDL"):
                conn.sendall(b"+OK\r\n")
                for piece in self.listing(word):
                    conn.sendall(piece)
                conn.sendall(b".\r\n")
            elif word == b"TOP":
                conn.sendall(b"+OK\r\nFrom: s@remote.example\r\nSubject: big\r\n\r\n.\r\n")
            elif word == b"RETR" and self.message is not None:
                conn.sendall(b"+OK\r\n" + longline.stuff(self.message) + b".\r\n")
            elif word == b"DELE" and self.message is not None:
                self.deleted = True
                conn.sendall(b"+OK\r\n")
            elif word == b"QUIT":
                conn.sendall(b"+OK bye\r\n")
                return
            elif word in (b"USER", b"PASS", b"NOOP"):
                conn.sendall(b"+OK\r\n")
            else:
                conn.sendall(b"-ERR no\r\n")

class Server(longline.Server):
    """The program as bench/longline runs it, collecting from `port` with the account's size
    limit `max_kb` (0: none); with `answering` every mailbox but alpha answers automatically."""

    def __init__(self, build, work, port, max_kb, last_box=None, answering=False):
        stores = {"POPCollects.xml": (
            "<queue><item><cserver>127.0.0.1</cserver><cport>%d</cport><cuser>ours</cuser>"
            "<cpassword>pw</cpassword><cmaxkb>%d</cmaxkb></item></queue>" % (port, max_kb))}
        self.folder = os.path.join(work, "Data", "MailBoxes", "alpha")
        os.makedirs(self.folder)
        if last_box is not None:
            # The 2,000 mailboxes beside alpha; a row's message is stored once the last one it
            # names holds it.
            names = [box(i).decode() for i in range(BOXES)]
            for name in names:
                os.makedirs(os.path.join(work, "Data", "MailBoxes", name))
            answer = ("<autoresponseflag>1</autoresponseflag><autoresponsefrom>%s@bench.example"
                      "</autoresponsefrom><autoresponsesubject>Away</autoresponsesubject>"
                      "<autoresponsetext>Back on Monday</autoresponsetext>")
            stores["MailBoxes.xml"] = "<queue><item><mailboxname>alpha</mailboxname><password>" \
                "pw</password></item>" + "".join(
                    "<item><mailboxname>%s</mailboxname>%s</item>" %
                    (n, answer % n if answering else "") for n in names) + "</queue>"
            self.folder = os.path.join(work, "Data", "MailBoxes", box(last_box).decode())
        longline.bigmessage.Server.__init__(
            self, build, work, options="<portadminallow>127.0.0.1-127.0.0.1</portadminallow>"
            "<portadminpassword>bench</portadminpassword>", stores=stores, collect=2)
        threading.Thread(target=lambda: [None for _ in self.proc.stdout], daemon=True).start()


    def answers(self):
        """The messages in alpha's folder: the answers it was sent."""
        alpha = os.path.join(self.data, "MailBoxes", "alpha")
        return [f for f in os.listdir(alpha) if f.endswith(".eml")]


class Probe:
    """Greets the SMTP server and logs in to the POP3 server in turn until stopped, keeping the
    longest wait for an answer."""

    def __init__(self, ports):
        self.ports, self.longest, self.tries = ports, 0.0, 0
        self.stop = threading.Event()
        self.thread = threading.Thread(target=self.run, daemon=True)
        self.thread.start()

    def run(self):
        while not self.stop.is_set() and self.tries < 100000:
            self.tries += 1
            pop = self.tries % 2 == 0
            start = time.monotonic()
            try:
                with socket.create_connection(
                        ("127.0.0.1", self.ports["POP3" if pop else "SMTP"]), WAIT) as s:
                    s.settimeout(WAIT)
                    f = s.makefile("rb")
                    f.readline()
                    if pop:
                        for cmd in (b"USER alpha", b"PASS pw"):
                            s.sendall(cmd + b"\r\n")
                            f.readline()
                    self.longest = max(self.longest, time.monotonic() - start)
                    s.sendall(b"QUIT\r\n")
                    f.readline()
            except OSError:
                self.longest = max(self.longest, time.monotonic() - start)
            self.stop.wait(0.05)

    def end(self):
        self.stop.set()
        self.thread.join(WAIT)
        return self.longest


def peak_mb(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmHWM:"):
                return int(line.split()[1]) / 1024
    return 0.0


def row(build, shape, size):
    work = tempfile.mkdtemp(prefix="collectcost-", dir="/var/tmp")
    os.chmod(work, 0o755)
    provider = Provider(shape, size)
    # Skipped: the account's limit is 1 KB, and every message is listed at 4 KB.
    server = Server(build, work, provider.port, 1 if shape == "skipped" else 0,
                    2 * (size - 1) if shape in BOX_SHAPES else None, shape in ANSWER_SHAPES)
    probe = None
    try:
        # The start's own work (2,000 mailboxes checked) is over before the run is measured.
        for _ in range(240):
            settled = server.cpu()
            time.sleep(0.5)
            if server.cpu() - settled < 0.01:
                break
        before = server.cpu()
        probe = Probe(server.ports)
        if provider.sent is not None:
            rcpts = tuple(b"RCPT TO:<%s@bench.example>" % box(2 * i) for i in range(size))
            answer = longline.smtp_send(server.ports["SMTP"], provider.sent, (
                b"HELO bench", b"MAIL FROM:<alpha@bench.example>") + rcpts + (b"DATA",))[-1]
            if not answer.startswith(b"250"):
                raise SystemExit("%s: %r" % (shape, answer))
        else:
            answer = longline.smtp_send(server.ports["SMTP"], None,
                                        (b"ADMIN bench COLLECTNOW",))[0]
            if not answer.startswith(b"200"):
                raise SystemExit("%s: %r" % (shape, answer))
            if not provider.ended.wait(WAIT):
                raise SystemExit("%s %d: the run did not end in %d s" % (shape, size, WAIT))
        if provider.message is not None or provider.sent is not None:
            deadline = time.monotonic() + WAIT
            while not server.stored():
                if time.monotonic() > deadline:
                    raise SystemExit("%s %d: not stored" % (shape, size))
                time.sleep(0.02)
        if shape in ANSWER_SHAPES:
            deadline = time.monotonic() + WAIT
            while len(server.answers()) < size:
                if time.monotonic() > deadline:
                    raise SystemExit("%s %d: %d answers of %d" % (shape, size,
                                                                 len(server.answers()), size))
                time.sleep(0.02)
        cpu = server.cpu() - before
        return cpu, peak_mb(server.proc.pid), probe.end(), provider
    finally:
        if probe:
            probe.end()
        server.stop()
        provider.close()
        shutil.rmtree(work)


def main(args):
    if not args:
        print(__doc__)
        return 2
    build = os.path.abspath(args[0])
    shapes = args[1:] or list(SHAPES)
    print("load average at the start: %s" % open("/proc/loadavg").read().split()[:3])
    print("%-10s %8s %10s %14s %10s %8s" % ("shape", "size", "CPU s", "CPU s / unit", "peak MB",
                                            "wait s"))
    ratios = {}
    for shape in shapes:
        unit, sizes, kind, make = SHAPES[shape]
        per = []
        for size in sizes:
            cpu, peak, wait, provider = row(build, shape, size)
            units = (len(provider.message) / (1 << 20)
                     if provider.message is not None and unit == "MB" else size / 1000)
            per.append(cpu / units)
            print("%-10s %8d %10.2f %14.3f %10.1f %8.2f   (per %s)" % (
                shape, size, cpu, per[-1], peak, wait, unit), flush=True)
        ratios[shape] = per[-1] / max(per[0], 1e-9)
    print("load average at the end: %s" % open("/proc/loadavg").read().split()[:3])
    for shape, ratio in ratios.items():
        print("%-10s CPU per unit, largest size / smallest: %.2f" % (shape, ratio))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))

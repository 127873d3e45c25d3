#!/usr/bin/env python3
"""The cost of a long line: the program's CPU per MB of a message that is one line of SIZE MB,
beside the same message in lines of 76 characters, on each road a peer feeds:

  smtp     received over SMTP (the body one line, no CR LF until the end marker's)
  collect  collected by the program from a POP3 provider of this script's own on loopback
           (ADMIN COLLECTNOW), the body one line
  pop3     fetched over POP3 (RETR), a stored message whose header is one line of SIZE MB

The CPU is the program's utime + stime (/proc/<pid>/stat) from before the client begins to its
answer (smtp: the 250; collect: the message stored in the mailbox; pop3: the end line). Each row
moves at least 32 MB (a 1 MB message is sent 32 times), a pop3 row 512 MB (the one message
fetched again), so that the clock's tick weighs alike.

usage: bench/longline/run.py BUILD_DIR [SIZE_MB ...]        (sizes default to 1 8 32)
BUILD_DIR is a release build (app/mailserver). Prints a table and the load average.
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
    "bigmessage", os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "bigmessage",
                               "run.py"))
bigmessage = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(bigmessage)

WAIT = 120
TICK = os.sysconf("SC_CLK_TCK")
MB = 1 << 20
ROW_BYTES = 32 * MB
POP3_ROW_BYTES = 512 * MB
HEAD = b"From: s@remote.example\r\nTo: alpha@bench.example\r\nSubject: long\r\n\r\n"
ENVELOPE = b"MAIL FROM: <s@remote.example>\r\nRCPT TO: <alpha@bench.example>\r\nDATA\r\n"
LINE76 = b"0123456789 abcdefghijklmnopqrstuvwxyz ABCDEFGHIJKLMNOPQRSTUVWXYZ 0123456789"[:76]


def body(size, shape):
    """`size` bytes of text: one line, or lines of 76 characters (each with its CR LF)."""
    if shape == "one line":
        return b"x" * size
    line = LINE76 + b"\r\n"
    return (line * (size // len(line) + 1))[:size - 2] + b"\r\n"


def header_message(size, shape):
    """A message whose header is `size` bytes: one field of one line, or folded in lines of 76."""
    if shape == "one line":
        head = b"X-Long: " + b"h" * size + b"\r\n"
    else:
        line = b"\t" + LINE76[1:] + b"\r\n"
        head = b"X-Long: folded\r\n" + line * (size // len(line))
    return HEAD[:-2] + head + b"\r\nbody\r\n"


def cpu_seconds(pid):
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / TICK  # utime, stime


class Server(bigmessage.Server):
    """The program as bigmessage runs it, with the admin command and collection from the
    provider on `collect_port`; `files` are placed in alpha's folder before it starts."""

    def __init__(self, build, work, collect_port=0, files=()):
        self.folder = os.path.join(work, "Data", "MailBoxes", "alpha")
        os.makedirs(self.folder)
        for n, text in enumerate(files, 1):
            with open(os.path.join(self.folder, "File%07d.eml" % n), "wb") as f:
                f.write(text)
        stores = {}
        if collect_port:
            stores["POPCollects.xml"] = (
                "<queue><item><cserver>127.0.0.1</cserver><cport>%d</cport><cuser>ours</cuser>"
                "<cpassword>pw</cpassword></item></queue>" % collect_port)
        super().__init__(build, work, options="<portadminallow>127.0.0.1-127.0.0.1"
                         "</portadminallow><portadminpassword>bench</portadminpassword>",
                         stores=stores, collect=2 if collect_port else 1)
        # Its output is read on, so that the program never waits on a full pipe.
        threading.Thread(target=lambda: [None for _ in self.proc.stdout], daemon=True).start()

    def cpu(self):
        return cpu_seconds(self.proc.pid)

    def stored(self):
        return sorted(f for f in os.listdir(self.folder) if f.endswith(".eml"))


def smtp_send(port, message, commands=()):
    with socket.create_connection(("127.0.0.1", port), WAIT) as s:
        s.settimeout(WAIT * 5)
        f = s.makefile("rb")
        bigmessage.reply(f)
        answers = []
        for cmd in commands or (b"HELO bench", b"MAIL FROM:<s@remote.example>",
                                b"RCPT TO:<alpha@bench.example>", b"DATA"):
            s.sendall(cmd + b"\r\n")
            answers.append(bigmessage.reply(f))
        if message is not None:
            view = memoryview(message)
            for at in range(0, len(view), 65536):
                s.sendall(view[at:at + 65536])
            s.sendall(b"\r\n.\r\n")
            answers.append(bigmessage.reply(f))
        s.sendall(b"QUIT\r\n")
        return answers


def smtp_row(build, work, size, shape):
    server = Server(build, work)
    try:
        message = HEAD + body(size, shape)
        times = max(1, ROW_BYTES // size)
        before = server.cpu()
        for _ in range(times):
            answer = smtp_send(server.ports["SMTP"], message)[-1]
            if not answer.startswith(b"250"):
                raise SystemExit("smtp: %r" % answer)
        return server.cpu() - before, times, len(server.stored())
    finally:
        server.stop()


class Provider:
    """A POP3 provider on loopback that offers one message at a time (`offer`), dot-stuffed."""

    def __init__(self):
        self.listener = socket.create_server(("127.0.0.1", 0))
        self.port = self.listener.getsockname()[1]
        self.message = None
        self.uid = 0
        threading.Thread(target=self.serve, daemon=True).start()

    def offer(self, message):
        self.uid += 1
        self.message = message

    def serve(self):
        while True:
            try:
                conn, _ = self.listener.accept()
            except OSError:
                return
            with conn:
                try:
                    self.session(conn)
                except OSError:
                    pass

    def session(self, conn):
        f = conn.makefile("rb")
        conn.sendall(b"+OK ready\r\n")
        deleted = False
        for line in iter(lambda: f.readline(1000), b""):
            words = line.split()
            word = words[0].upper() if words else b""
            m = self.message if self.message is not None and not deleted else None
            if word == b"STAT":
                conn.sendall(b"+OK %d %d\r\n" % ((1, len(m)) if m else (0, 0)))
            elif word == b"LIST":
                conn.sendall(b"+OK\r\n" + (b"1 %d\r\n" % len(m) if m else b"") + b".\r\n")
            elif word == b"UIDL":
                conn.sendall(b"+OK\r\n" + (b"1 u%d\r\n" % self.uid if m else b"") + b".\r\n")
            elif word == b"RETR" and m:
                conn.sendall(b"+OK\r\n")
                view = memoryview(stuff(m))
                for at in range(0, len(view), 65536):
                    conn.sendall(view[at:at + 65536])
                conn.sendall(b".\r\n")
            elif word == b"DELE" and m:
                deleted = True
                conn.sendall(b"+OK\r\n")
            elif word == b"QUIT":
                if deleted:
                    self.message = None
                conn.sendall(b"+OK bye\r\n")
                return
            elif word in (b"USER", b"PASS", b"NOOP", b"RSET"):
                conn.sendall(b"+OK\r\n")
            else:
                conn.sendall(b"-ERR no\r\n")

    def close(self):
        self.listener.close()


def stuff(message):
    out = message.replace(b"\r\n.", b"\r\n..")
    if out.startswith(b"."):
        out = b"." + out
    return out if out.endswith(b"\r\n") else out + b"\r\n"


def collect_row(build, work, size, shape):
    provider = Provider()
    server = Server(build, work, collect_port=provider.port)
    try:
        message = HEAD + body(size, shape)
        times = max(1, ROW_BYTES // size)
        before = server.cpu()
        for n in range(1, times + 1):
            provider.offer(message)
            answer = smtp_send(server.ports["SMTP"], None, (b"ADMIN bench COLLECTNOW",))[0]
            if not answer.startswith(b"200"):
                raise SystemExit("collect: %r" % answer)
            deadline = time.monotonic() + WAIT
            while len(server.stored()) < n or provider.message is not None:
                if time.monotonic() > deadline:
                    raise SystemExit("collect: message %d not stored in %d s" % (n, WAIT))
                time.sleep(0.02)
        return server.cpu() - before, times, len(server.stored())
    finally:
        server.stop()
        provider.close()


def pop3_row(build, work, size, shape):
    # A fetch costs little: the one message is fetched again until 512 MB have gone.
    times = max(1, POP3_ROW_BYTES // size)
    server = Server(build, work, files=[ENVELOPE + header_message(size, shape)])
    try:
        with socket.create_connection(("127.0.0.1", server.ports["POP3"]), WAIT) as s:
            s.settimeout(WAIT * 5)
            f = s.makefile("rb")
            f.readline()
            for cmd in (b"USER alpha", b"PASS pw", b"STAT"):
                s.sendall(cmd + b"\r\n")
                status = f.readline()
            if not status.startswith(b"+OK 1 "):
                raise SystemExit("pop3: %r" % status)
            got = 0
            before = server.cpu()
            for _ in range(times):
                s.sendall(b"RETR 1\r\n")
                if not f.readline().startswith(b"+OK"):
                    raise SystemExit("pop3: RETR refused")
                for line in f:
                    if line == b".\r\n":
                        break
                    got += len(line)
            cpu = server.cpu() - before
            s.sendall(b"QUIT\r\n")
        if got < times * size:
            raise SystemExit("pop3: %d bytes fetched" % got)
        return cpu, times, times
    finally:
        server.stop()


def main(args):
    if not args:
        print(__doc__)
        return 2
    build, sizes = os.path.abspath(args[0]), [int(a) for a in args[1:]] or [1, 8, 32]
    print("load average at the start: %s" % open("/proc/loadavg").read().split()[:3])
    print("%-8s %6s  %-9s %6s %10s %12s" % ("path", "size", "shape", "sent", "CPU s",
                                            "CPU ms / MB"))
    per_mb = {}
    for name, row in (("smtp", smtp_row), ("collect", collect_row), ("pop3", pop3_row)):
        for shape in ("one line", "76 chars"):
            for size in sizes:
                work = tempfile.mkdtemp(prefix="longline-", dir="/var/tmp")
                os.chmod(work, 0o755)
                try:
                    cpu, times, stored = row(build, work, size * MB, shape)
                finally:
                    shutil.rmtree(work)
                if stored != times:
                    raise SystemExit("%s: %d of %d messages stored" % (name, stored, times))
                per_mb[name, shape, size] = cpu * 1000 / (times * size)
                print("%-8s %4d MB  %-9s %6d %10.2f %12.2f" % (
                    name, size, shape, times, cpu, per_mb[name, shape, size]), flush=True)
    print("load average at the end: %s" % open("/proc/loadavg").read().split()[:3])
    worst = max(per_mb[n, s, sizes[-1]] / max(per_mb[n, s, sizes[0]], 1e-9)
                for n in ("smtp", "collect", "pop3") for s in ("one line", "76 chars"))
    print("largest ratio of CPU per MB, %d MB to %d MB: %.2f" % (sizes[-1], sizes[0], worst))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))

#!/usr/bin/env python3
"""A flood of messages to one mailbox that answers automatically, and the program's stop after it:
COUNT messages of 1 KB, each from a sender of its own outside the program's domains, sent over
SMTP by CLIENTS clients at once (one session each, a message after another) to alpha, whose
auto-response is on. Each answer goes to the outbox (nothing is sent: the program delivers by
hand here).

Two rows, each on a data folder of its own:
  stop     SIGTERM as soon as the clients have their last 250: the time from the signal to the
           program's end, the answers written by then and the ones the collecting log names as
           not written
  settled  the answers left to go on until the outbox stops growing for SETTLE seconds, then the
           same stop
Each row shows the program's peak memory (VmHWM), its memory (VmRSS) before the flood, once the
clients are done and before the stop, and the per-message figure of what stayed.

usage: bench/answerflood/run.py BUILD_DIR [COUNT [CLIENTS]]     (defaults 20000 and 8)
BUILD_DIR is a release build (app/mailserver).
"""
import importlib.util
import os
import re
import shutil
import signal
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

WAIT = 600
SETTLE = 3.0
BODY = b"".join(b"line %04d of a message of about one kilobyte, to an answering box\r\n" % i
                for i in range(15))


def status_mb(pid, field):
    with open("/proc/%d/status" % pid) as f:
        m = re.search(field + r":\s+(\d+)", f.read())
    return int(m.group(1)) / 1024 if m else 0.0


def outbox(data):
    folder = os.path.join(data, "OutBox")
    return sum(1 for f in os.listdir(folder) if f.endswith(".eml")) if os.path.isdir(folder) else 0


def client(port, first, count, failures):
    """Sends messages `first`..`first + count - 1`, one after another in one session."""
    with socket.create_connection(("127.0.0.1", port), WAIT) as s:
        s.settimeout(WAIT)
        f = s.makefile("rb")
        bigmessage.reply(f)
        s.sendall(b"HELO bench\r\n")
        bigmessage.reply(f)
        for i in range(first, first + count):
            sender = b"s%d@remote%d.example" % (i, i % 97)
            s.sendall(b"MAIL FROM:<%s>\r\nRCPT TO:<alpha@bench.example>\r\nDATA\r\n" % sender)
            answers = [bigmessage.reply(f) for _ in range(3)]
            s.sendall(b"From: <%s>\r\nTo: alpha@bench.example\r\nSubject: flood %d\r\n\r\n"
                      % (sender, i) + BODY + b".\r\n")
            answers.append(bigmessage.reply(f))
            if not answers[-1].startswith(b"250"):
                failures.append((i, answers))
        s.sendall(b"QUIT\r\n")


def row(build, count, clients, settle):
    work = tempfile.mkdtemp(prefix="answerflood-", dir="/var/tmp")
    os.chmod(work, 0o755)
    answering = ("<queue><item><mailboxname>alpha</mailboxname><password>pw</password>"
                 "<autoresponseflag>1</autoresponseflag><autoresponsefrom>alpha@bench.example"
                 "</autoresponsefrom><autoresponsesubject>Away</autoresponsesubject>"
                 "<autoresponsetext>Back on Monday</autoresponsetext></item></queue>")
    server = bigmessage.Server(build, work, stores={"MailBoxes.xml": answering})
    threading.Thread(target=lambda: [None for _ in server.proc.stdout], daemon=True).start()
    try:
        pid = server.proc.pid
        time.sleep(1.0)
        rss_start = status_mb(pid, "VmRSS")
        failures = []
        started = time.monotonic()
        threads = [threading.Thread(target=client, args=(server.ports["SMTP"], n * count // clients,
                                                          (n + 1) * count // clients -
                                                          n * count // clients, failures))
                   for n in range(clients)]
        for t in threads:
            t.start()
        for t in threads:
            t.join(WAIT * 10)
        sent = time.monotonic() - started
        if failures:
            raise SystemExit("%d messages refused, the first %r" % (len(failures), failures[0]))
        rss_sent, written_sent = status_mb(pid, "VmRSS"), outbox(server.data)
        if settle:
            last, still = outbox(server.data), time.monotonic()
            while time.monotonic() - still < SETTLE and time.monotonic() - started < WAIT * 10:
                time.sleep(0.2)
                now = outbox(server.data)
                if now != last:
                    last, still = now, time.monotonic()
        rss_stop, peak = status_mb(pid, "VmRSS"), status_mb(pid, "VmHWM")
        begun = time.monotonic()
        server.proc.send_signal(signal.SIGTERM)
        server.proc.wait(WAIT)
        stop = time.monotonic() - begun
        written = outbox(server.data)
        log = open(os.path.join(server.data, "Logs", "LogPOPCollect.txt"),
                   errors="replace").read() if os.path.exists(
                       os.path.join(server.data, "Logs", "LogPOPCollect.txt")) else ""
        named = sum(int(n) for n in re.findall(r"(\d+) auto-responses? not written", log))
        return {"sent s": sent, "answers at 250s": written_sent, "answers": written,
                "named": named, "stop s": stop, "peak MB": peak, "start MB": rss_start,
                "sent MB": rss_sent, "before stop MB": rss_stop,
                "KB/message": (rss_stop - rss_start) * 1024 / count}
    finally:
        if server.proc.poll() is None:
            server.stop()
        shutil.rmtree(work)


def main(args):
    if not args:
        print(__doc__)
        return 2
    build = os.path.abspath(args[0])
    count = int(args[1]) if len(args) > 1 else 20000
    clients = int(args[2]) if len(args) > 2 else 8
    print("load average at the start: %s" % open("/proc/loadavg").read().split()[:3])
    for name, settle in (("stop", False), ("settled", True)):
        r = row(build, count, clients, settle)
        print("%-8s %s" % (name, "  ".join(
            "%s %s" % (k, ("%.2f" % v) if isinstance(v, float) else v) for k, v in r.items())),
            flush=True)
    print("load average at the end: %s" % open("/proc/loadavg").read().split()[:3])
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))

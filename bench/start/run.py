#!/usr/bin/env python3
"""The program's start on a large store: the release build of app/mailserver on a data folder
whose one mailbox holds COUNT messages of 4 KB (files as the mail store keeps them). The first
start builds the tables from the files (its time to ports open is printed) and is stopped; each
restart is timed:

- start to ports open: from the program's launch to its "POP3 server listening" line, then the
  port answering;
- login + STAT: a POP3 session of that mailbox, from the connect to STAT's answer;
- peak memory: the program's VmHWM after that session.

    bench/start/run.py BUILD_DIR [COUNT ...] [--rounds N] [--cold]

--cold (root): the page cache is dropped before each start, as after a reboot.

Medians over the rounds are printed for each COUNT (default 20000 and 100000, 3 rounds)."""
import os
import poplib
import shutil
import statistics
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../tests/e2e"))
import mailserver_e2e as e2e  # noqa: E402

ENVELOPE = "MAIL FROM: <bob@example.test>\r\nRCPT TO: <alice@example.test>\r\nDATA\r\n"


def prepare(data, count):
    os.makedirs(os.path.join(data, "MailBoxes", "alice"))
    for name, text in (("Options.xml", e2e.OPTIONS), ("Domains.xml", e2e.DOMAINS),
                       ("MailBoxes.xml", e2e.MAILBOXES), ("IpRulesPOP.xml", e2e.POP_RULES)):
        e2e.write(os.path.join(data, name), text)
    body = ("Subject: start bench\r\n\r\n" + ("x" * 76 + "\r\n") * 52).encode()
    folder = os.path.join(data, "MailBoxes", "alice")
    for n in range(1, count + 1):
        with open(os.path.join(folder, "File%07d.eml" % n), "wb") as f:
            f.write(ENVELOPE.encode() + body)


def peak_kb(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmHWM:"):
                return int(line.split()[1])
    return 0


def drop_caches():
    os.sync()
    with open("/proc/sys/vm/drop_caches", "w") as f:
        f.write("3\n")


def one(cwd, count, cold):
    """The restart's figures: (seconds to ports open, seconds of login + STAT, peak KiB)."""
    if cold:
        drop_caches()
    t0 = time.monotonic()
    server = e2e.Server(cwd, "/smtpport=0", "/popport=0")
    _, pop_port = server.ports()
    opened = time.monotonic() - t0
    t1 = time.monotonic()
    pop = poplib.POP3("127.0.0.1", pop_port, timeout=120)
    pop.user("alice")
    pop.pass_("wonderland")
    n, _ = pop.stat()
    stat = time.monotonic() - t1
    pop.quit()
    peak = peak_kb(server.proc.pid)
    status, _ = server.stop()
    assert status == 0 and n == count, (status, n, count)
    return opened, stat, peak


def main():
    args = sys.argv[1:]
    rounds = 3
    cold = "--cold" in args
    if cold:
        args.remove("--cold")
    if "--rounds" in args:
        i = args.index("--rounds")
        rounds = int(args[i + 1])
        del args[i:i + 2]
    e2e.BINARY = os.path.abspath(os.path.join(args[0], "app", "mailserver"))
    counts = [int(c) for c in args[1:]] or [20000, 100000]
    print("load average at start: %s%s" % (" ".join(open("/proc/loadavg").read().split()[:3]),
                                          ", page cache dropped before each start" if cold else ""))
    for count in counts:
        cwd = tempfile.mkdtemp(prefix="start-bench-", dir="/var/tmp")
        try:
            data = os.path.join(cwd, "Data")
            prepare(data, count)
            if cold:
                drop_caches()
            t0 = time.monotonic()
            first = e2e.Server(cwd, "/smtpport=0", "/popport=0")
            first.ports()
            print("%d messages, first start (tables built): ports open after %.2f s" %
                  (count, time.monotonic() - t0))
            first.stop()
            results = [one(cwd, count, cold) for _ in range(rounds)]
        finally:
            shutil.rmtree(cwd, ignore_errors=True)
        for r, (o, s, p) in enumerate(results, 1):
            print("%d messages, restart %d: ports open after %.2f s, login + STAT %.3f s, "
                  "peak %d KiB" % (count, r, o, s, p))
        print("%d messages, median: ports open after %.2f s, login + STAT %.3f s, peak %d KiB" %
              (count, statistics.median(x[0] for x in results),
               statistics.median(x[1] for x in results),
               statistics.median(x[2] for x in results)))
    print("load average at end: %s" % " ".join(open("/proc/loadavg").read().split()[:3]))


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
"""The program's start on a large store: the release build of app/mailserver on a data folder
whose one mailbox holds COUNT messages. Two ways to make the store (--stores, default "laid"):

- laid: COUNT files of 4 KB laid out as the mail store keeps them, without tables or logs; the
  first start builds the tables from the files (its time to ports open and of a first login are
  printed) and is stopped;
- smtp: COUNT messages of 1 KB sent to the program through SMTP by Postfix's smtp-source (20
  sessions at once, one message each), then a graceful stop, so that the logs, the tables and
  the counters hold what a day's mail leaves behind. The build under test fills it once; each
  build then starts on its own copy.

Each restart is timed:

- start to ports open: from the program's launch to its "POP3 server listening" line, then the
  port answering;
- login + STAT: a POP3 session of that mailbox, from the connect to STAT's answer, at once
  (it may wait for the mailbox's check after the ports opened) and again right after;
- peak memory: the program's VmHWM after those sessions.

    bench/start/run.py BUILD_DIR [COUNT ...] [--rounds N] [--cold] [--before OTHER_BUILD_DIR]
                       [--stores laid,smtp]

--cold (root): the page cache is dropped before each start, as after a reboot.
--before: another build (an earlier commit) timed in the same invocation on its own copy of the
same store, its restarts taking turns with this build's; the ratios are this build's against it.

Medians over the rounds are printed for each COUNT (default 20000 and 100000, 3 rounds)."""
import os
import poplib
import shutil
import statistics
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../tests/e2e"))
import mailserver_e2e as e2e  # noqa: E402

ENVELOPE = "MAIL FROM: <bob@example.test>\r\nRCPT TO: <alice@example.test>\r\nDATA\r\n"
SMTP_SOURCE = "/usr/sbin/smtp-source"
FILL_WAIT = 1800  # seconds: bound of an SMTP fill (100,000 messages take a few minutes)


def configure(data):
    """The few configuration files of a new server with the one mailbox alice."""
    os.makedirs(os.path.join(data, "MailBoxes", "alice"))
    for name, text in (("Options.xml", e2e.OPTIONS), ("Domains.xml", e2e.DOMAINS),
                       ("MailBoxes.xml", e2e.MAILBOXES), ("IpRulesPOP.xml", e2e.POP_RULES)):
        e2e.write(os.path.join(data, name), text)


def prepare(data, count):
    configure(data)
    body = ("Subject: start bench\r\n\r\n" + ("x" * 76 + "\r\n") * 52).encode()
    folder = os.path.join(data, "MailBoxes", "alice")
    for n in range(1, count + 1):
        with open(os.path.join(folder, "File%07d.eml" % n), "wb") as f:
            f.write(ENVELOPE.encode() + body)


def fill_by_smtp(cwd, count):
    """COUNT messages of 1 KB through the program's SMTP server, then a graceful stop. Its output
    is read meanwhile (a full pipe would stall it)."""
    configure(os.path.join(cwd, "Data"))
    server = e2e.Server(cwd, "/smtpport=0", "/popport=0")
    smtp_port, pop_port = server.ports()
    done = threading.Event()

    def drain():
        while not done.is_set():
            server._more(0.2)
            del server.lines[:]

    reader = threading.Thread(target=drain)
    reader.start()
    try:
        t0 = time.monotonic()
        subprocess.run([SMTP_SOURCE, "-s", "20", "-m", str(count), "-l", "1024",
                        "-f", "bob@example.test", "-t", "alice@example.test",
                        "127.0.0.1:%d" % smtp_port], check=True, timeout=FILL_WAIT,
                       stdout=subprocess.DEVNULL)
        sent = time.monotonic() - t0
        # Every accepted message is in the mailbox before the stop (none may be missing).
        deadline = time.monotonic() + 300
        stored = login_stat(pop_port, None)
        while stored < count and time.monotonic() < deadline:
            time.sleep(1)
            stored = login_stat(pop_port, None)
        print("smtp fill: %d messages sent in %.1f s (%.0f a second), %d in the mailbox"
              % (count, sent, count / sent, stored))
        assert stored == count, (stored, count)
    finally:
        done.set()
        reader.join()
    status, seconds = server.stop()
    assert status == 0, status
    print("smtp fill: stopped in %.1f s; the data folder: %s" % (seconds, ", ".join(
        "%s %.1f MB" % (name, size / 1e6) for name, size in sorted(folder_sizes(cwd).items()))))


def folder_sizes(cwd):
    """The sizes of the data folder's files other than the messages, by name."""
    sizes = {}
    for folder, _, names in os.walk(os.path.join(cwd, "Data")):
        for name in names:
            if not name.endswith(".eml"):
                sizes[os.path.relpath(os.path.join(folder, name), os.path.join(cwd, "Data"))] = (
                    os.path.getsize(os.path.join(folder, name)))
    return {k: v for k, v in sizes.items() if v >= 100000}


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


def login_stat(pop_port, count):
    """The seconds of a login + STAT of alice's mailbox, which must hold COUNT messages; the
    number of messages when COUNT is None."""
    t1 = time.monotonic()
    pop = poplib.POP3("127.0.0.1", pop_port, timeout=120)
    pop.user("alice")
    pop.pass_("wonderland")
    n, _ = pop.stat()
    seconds = time.monotonic() - t1
    pop.quit()
    if count is None:
        return n
    assert n == count, (n, count)
    return seconds


def one(cwd, count, cold):
    """The restart's figures: (seconds to ports open, seconds of a login + STAT at once, peak
    KiB, seconds of the next login + STAT). The first login may wait for the mailbox's check
    after the ports opened; the next one comes after it."""
    if cold:
        drop_caches()
    t0 = time.monotonic()
    server = e2e.Server(cwd, "/smtpport=0", "/popport=0")
    _, pop_port = server.ports()
    opened = time.monotonic() - t0
    first = login_stat(pop_port, count)
    again = login_stat(pop_port, count)
    peak = peak_kb(server.proc.pid)
    status, _ = server.stop()
    assert status == 0, status
    return opened, first, peak, again


def first_start(cwd, count, cold, label, laid):
    if cold:
        drop_caches()
    t0 = time.monotonic()
    first = e2e.Server(cwd, "/smtpport=0", "/popport=0")
    _, pop_port = first.ports()
    opened = time.monotonic() - t0
    # The first login waits for the mailbox's rows (and reads every file when they lack sizes).
    print("%s%d messages, first start%s: ports open after %.2f s, login + STAT %.3f s"
          % (label, count, " (tables built)" if laid else "", opened, login_stat(pop_port, count)))
    first.stop()


def report(label, count, results):
    for r, (o, s, p, a) in enumerate(results, 1):
        print("%s%d messages, restart %d: ports open after %.2f s, login + STAT at once %.3f s, "
              "again %.3f s, peak %d KiB" % (label, count, r, o, s, a, p))
    med = tuple(statistics.median(x[i] for x in results) for i in range(4))
    print("%s%d messages, median: ports open after %.2f s, login + STAT at once %.3f s, "
          "again %.3f s, peak %d KiB" % (label, count, med[0], med[1], med[3], med[2]))
    return med


def main():
    args = sys.argv[1:]
    e2e.WAIT = 120  # a graceful stop saves the logs of 100,000 messages
    rounds = 3
    cold = "--cold" in args
    if cold:
        args.remove("--cold")
    if "--rounds" in args:
        i = args.index("--rounds")
        rounds = int(args[i + 1])
        del args[i:i + 2]
    builds = {}
    if "--before" in args:
        i = args.index("--before")
        builds["before: "] = os.path.abspath(os.path.join(args[i + 1], "app", "mailserver"))
        del args[i:i + 2]
    builds[("after: " if builds else "")] = os.path.abspath(os.path.join(args[0], "app",
                                                                         "mailserver"))
    stores = ["laid"]
    if "--stores" in args:
        i = args.index("--stores")
        stores = args[i + 1].split(",")
        del args[i:i + 2]
        assert stores and set(stores) <= {"laid", "smtp"}, stores
    under_test = builds[("after: " if len(builds) == 2 else "")]
    counts = [int(c) for c in args[1:]] or [20000, 100000]
    print("load average at start: %s%s" % (" ".join(open("/proc/loadavg").read().split()[:3]),
                                          ", page cache dropped before each start" if cold else ""))
    for count, store in [(c, k) for c in counts for k in stores]:
        print("%d messages, store %s" % (count, "laid out" if store == "laid" else
                                         "filled through SMTP"))
        top = tempfile.mkdtemp(prefix="start-bench-", dir="/var/tmp")
        try:
            template = os.path.join(top, "template")
            if store == "laid":
                prepare(os.path.join(template, "Data"), count)
            else:
                e2e.BINARY = under_test
                fill_by_smtp(template, count)
            results = {}
            for label, binary in builds.items():
                cwd = os.path.join(top, str(len(results)))
                shutil.copytree(template, cwd)
                results[label] = (cwd, [])
                e2e.BINARY = binary
                first_start(cwd, count, cold, label, store == "laid")
            shutil.rmtree(template)
            for _ in range(rounds):
                for label, binary in builds.items():
                    e2e.BINARY = binary
                    results[label][1].append(one(results[label][0], count, cold))
        finally:
            shutil.rmtree(top, ignore_errors=True)
        medians = {label: report(label, count, r) for label, (_, r) in results.items()}
        if len(medians) == 2:
            (b, a) = medians.values()
            print("%d messages, after / before: ports open %.2f, login + STAT at once %.2f, "
                  "again %.2f, peak %.2f" % (count, a[0] / b[0], a[1] / b[1], a[3] / b[3],
                                             a[2] / b[2]))
        print("load average: %s" % " ".join(open("/proc/loadavg").read().split()[:3]))


if __name__ == "__main__":
    main()

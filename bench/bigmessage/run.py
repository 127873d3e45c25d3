#!/usr/bin/env python3
"""One large message through each road that carries one, with the peak memory (VmHWM) of our
process in each phase:

  collect  collected from a POP3 provider (Dovecot, its own configuration on a free loopback
           port) by collect_bench, into a mailbox
  smtp     received over SMTP by the mailserver (the client streams it, a line at a time), of
           SMTP_MB: the server takes messages up to 64 MB, so the default is 60
  pop3     fetched over POP3 from the mailserver (the message file placed in the mailbox first)

usage: bench/bigmessage/run.py BUILD_DIR [SIZE_MB [SMTP_MB]]     (defaults 1024 and 60)
BUILD_DIR is a release build with -DMS_BENCH=ON (bench/collect/collect_bench, app/mailserver).
Needs dovecot-pop3d. Prints one line a phase: bytes moved, seconds, peak RSS.
"""
import os
import re
import shutil
import socket
import subprocess
import sys
import tempfile
import time

LINE = b"0123456789 abcdefghijklmnopqrstuvwxyz ABCDEFGHIJKLMNOPQRSTUVWXYZ 0123456789\r\n"
HEAD = b"From: s@remote.example\r\nTo: alpha@bench.example\r\nSubject: big\r\n\r\n"
WAIT = 60


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def write_message(path, size, envelope=b""):
    """HEAD and LINEs to `size` bytes (the last line whole), with `envelope` in front."""
    with open(path, "wb") as f:
        f.write(envelope + HEAD)
        block = LINE * 13000  # about 1 MB
        left = size - len(HEAD)
        while left > 0:
            piece = block[:left - left % len(LINE)] if left < len(block) else block
            if not piece:
                break
            f.write(piece)
            left -= len(piece)


def peak_kb(pid):
    with open("/proc/%d/status" % pid) as f:
        return int(re.search(r"VmHWM:\s+(\d+)", f.read()).group(1))


def collect_phase(build, work, size):
    port = free_port()
    uid, gid = (65534, 65534) if os.getuid() == 0 else (os.getuid(), os.getgid())
    with open(os.path.join(work, "passwd"), "w") as f:
        f.write("ours:{PLAIN}pw\n")
    conf = os.path.join(work, "dovecot.conf")
    with open(conf, "w") as f:
        f.write("""base_dir = %(w)s/run
state_dir = %(w)s/state
log_path = %(w)s/log
protocols = pop3
listen = 127.0.0.1
ssl = no
disable_plaintext_auth = no
auth_mechanisms = plain
first_valid_uid = 0
passdb {
  driver = passwd-file
  args = scheme=PLAIN username_format=%%u %(w)s/passwd
}
userdb {
  driver = static
  args = uid=%(uid)d gid=%(gid)d home=%(w)s/home/%%u
}
mail_location = maildir:~/Maildir
service pop3-login {
  inet_listener pop3 {
    address = 127.0.0.1
    port = %(port)d
  }
}
""" % dict(w=work, uid=uid, gid=gid, port=port))
    maildir = os.path.join(work, "home", "ours", "Maildir")
    for d in ("cur", "new", "tmp"):
        os.makedirs(os.path.join(maildir, d))
    write_message(os.path.join(maildir, "new", "1.big"), size)
    for root, dirs, files in os.walk(os.path.join(work, "home")):
        for n in [root] + [os.path.join(root, x) for x in files]:
            os.chown(n, uid, gid)
    dovecot = subprocess.Popen(["dovecot", "-F", "-c", conf])
    try:
        deadline = time.monotonic() + WAIT
        while True:
            try:
                socket.create_connection(("127.0.0.1", port), 1).close()
                break
            except OSError:
                if time.monotonic() > deadline:
                    raise SystemExit("dovecot did not start")
                time.sleep(0.1)
        data = os.path.join(work, "collect-data")
        run = subprocess.run(["/usr/bin/time", "-f", "%M", os.path.join(
            build, "bench", "collect", "collect_bench"), data, str(port), "ours", "pw"],
            capture_output=True, text=True)
        stored, seconds = run.stdout.split()
        kb = int(run.stderr.strip().splitlines()[-1])
        folder = os.path.join(data, "MailBoxes", "alpha")
        files = [f for f in os.listdir(folder) if f.endswith(".eml")]
        got = os.path.getsize(os.path.join(folder, files[0])) if files else 0
        print("collect: %s message(s), %d bytes stored, %.1f s, peak RSS %.1f MB"
              % (stored, got, float(seconds), kb / 1024))
    finally:
        dovecot.terminate()
        dovecot.wait()


class Server:
    """The mailserver on a data folder of its own below `work`: `options` go into Options.xml
    beside the ones every phase uses, `stores` are more XML stores ({name: text}), `collect` is
    the CollectType (1 does not collect, 2 collects)."""

    def __init__(self, build, work, options="", stores=None, collect=1):
        self.cwd = work
        data = os.path.join(work, "Data")
        os.makedirs(os.path.join(data, "MailBoxes", "alpha"), exist_ok=True)
        files = {
            "Options.xml": "<group><data><smtpserverip>127.0.0.1</smtpserverip>"
                           "<popserverip>127.0.0.1</popserverip><connectiontype>1</connectiontype>"
                           "<sendtype>1</sendtype><collecttype>%d</collecttype>"
                           "<tipsdisabled>1</tipsdisabled><wizarddontload>1</wizarddontload>"
                           "%s</data></group>" % (collect, options),
            "Domains.xml": "<queue><item><domain>bench.example</domain></item></queue>",
            "MailBoxes.xml": "<queue><item><mailboxname>alpha</mailboxname>"
                             "<password>pw</password></item></queue>",
            "IpRulesPOP.xml": "<queue><item><allowstr>Allowed</allowstr><startipstr>127.0.0.1"
                              "</startipstr><endipstr>127.0.0.1</endipstr></item></queue>",
            **(stores or {}),
        }
        for name, text in files.items():
            with open(os.path.join(data, name), "w") as f:
                f.write('<?xml version="1.0"?>\r\n' + text + "\r\n")
        self.data = data
        self.proc = subprocess.Popen(
            [os.path.join(build, "app", "mailserver"), "/noconsole", "/smtpport=0", "/popport=0"],
            cwd=work, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        self.ports = {}
        while len(self.ports) < 2:
            line = self.proc.stdout.readline()
            if not line:
                raise SystemExit("the mailserver did not start")
            m = re.search(r"(SMTP|POP3) server listening on [\d.]+:(\d+)", line)
            if m:
                self.ports[m.group(1)] = int(m.group(2))

    def stop(self):
        self.proc.terminate()
        self.proc.wait(WAIT)


def reply(f):
    while True:
        line = f.readline()
        if line[3:4] != b"-":
            return line


def smtp_phase(build, work, size):
    server = Server(build, work)
    try:
        start = time.monotonic()
        with socket.create_connection(("127.0.0.1", server.ports["SMTP"]), WAIT) as s:
            f = s.makefile("rb")
            reply(f)
            for cmd in (b"HELO bench", b"MAIL FROM:<s@remote.example>",
                        b"RCPT TO:<alpha@bench.example>", b"DATA"):
                s.sendall(cmd + b"\r\n")
                reply(f)
            s.sendall(HEAD)
            block = LINE * 13000
            sent = len(HEAD)
            while sent < size:
                piece = block[:size - sent] if size - sent < len(block) else block
                s.sendall(piece)
                sent += len(piece)
            s.sendall(b"\r\n.\r\n")
            s.settimeout(600)
            answer = reply(f).decode().strip()
            s.sendall(b"QUIT\r\n")
        seconds = time.monotonic() - start
        kb = peak_kb(server.proc.pid)
        print("smtp: %d bytes sent, answer \"%s\", %.1f s, peak RSS %.1f MB"
              % (sent, answer, seconds, kb / 1024))
    finally:
        server.stop()


def pop3_phase(build, work, size):
    folder = os.path.join(work, "Data", "MailBoxes", "alpha")
    os.makedirs(folder)
    write_message(os.path.join(folder, "File0000001.eml"), size,
                  b"MAIL FROM: <s@remote.example>\r\nRCPT TO: <alpha@bench.example>\r\nDATA\r\n")
    server = Server(build, work)
    try:
        start = time.monotonic()
        got = 0
        with socket.create_connection(("127.0.0.1", server.ports["POP3"]), WAIT) as s:
            f = s.makefile("rb")
            f.readline()
            for cmd in (b"USER alpha", b"PASS pw"):
                s.sendall(cmd + b"\r\n")
                f.readline()
            s.sendall(b"RETR 1\r\n")
            status = f.readline()
            s.settimeout(600)
            for line in f:
                if line == b".\r\n":
                    break
                got += len(line)
            s.sendall(b"QUIT\r\n")
            f.readline()
        seconds = time.monotonic() - start
        kb = peak_kb(server.proc.pid)
        print("pop3: %s, %d bytes fetched, %.1f s, peak RSS %.1f MB"
              % (status.decode().strip()[:3], got, seconds, kb / 1024))
    finally:
        server.stop()


def main():
    if len(sys.argv) < 2:
        print(__doc__)
        return 2
    build = os.path.abspath(sys.argv[1])
    size = int(sys.argv[2] if len(sys.argv) > 2 else 1024) << 20
    smtp_size = int(sys.argv[3] if len(sys.argv) > 3 else 60) << 20
    if not shutil.which("dovecot"):
        print("needs dovecot-pop3d")
        return 2
    for phase, bytes_ in ((collect_phase, size), (smtp_phase, smtp_size), (pop3_phase, size)):
        work = tempfile.mkdtemp(prefix="bigmessage-", dir="/var/tmp")
        os.chmod(work, 0o755)
        try:
            phase(build, work, bytes_)
        finally:
            shutil.rmtree(work)
    return 0


if __name__ == "__main__":
    sys.exit(main())

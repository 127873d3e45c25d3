#!/usr/bin/env python3
"""Outgoing delivery end to end, inside a network namespace of its own: dnsmasq answers for the
test domains on 127.0.0.53:53, aiosmtpd exchangers and a relay listen on port 25 of other
loopback addresses, and the real mailserver takes messages for external recipients over SMTP
and sends them when told "ADMIN <password> SENDNOW".

usage: delivery_e2e.py MAILSERVER      (re-runs itself under unshare; exit 77 = skipped)
"""

import asyncio
import glob
import os
import re
import shutil
import smtplib
import socket
import subprocess
import sys
import tempfile
import threading
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import mailserver_e2e as base  # noqa: E402  (Server, write, read)

SKIP = 77
WAIT = 20  # seconds: bound of every wait
DNS = "127.0.0.53"
ADMIN_PASSWORD = "admin-pw-7"

# Test domains: name -> (exchangers as (preference, address)), answered by dnsmasq.
MX = {
    "best.test": [(10, "127.0.0.2"), (20, "127.0.0.3")],
    "refused.test": [(10, "127.0.0.4"), (20, "127.0.0.5")],  # nobody listens on .4
    "tempfirst.test": [(10, "127.0.0.6"), (20, "127.0.0.7")],  # .6 answers 451
    "tempall.test": [(10, "127.0.0.8")],  # answers 451
    "perm.test": [(10, "127.0.0.10")],  # answers 550
    "loop.test": [(10, "127.0.0.30")],  # this server itself, listening on every address
}
PARALLEL = ["p%d.test" % n for n in range(1, 21)]  # each its own exchanger 127.0.1.n
RELAY = "127.0.0.20"
RELAY_USER, RELAY_PASSWORD = "relay-user", "relay-secret"


def dnsmasq_args():
    args = ["dnsmasq", "--keep-in-foreground", "--conf-file=/dev/null", "--no-resolv",
            "--no-hosts", "--listen-address=" + DNS, "--bind-interfaces", "--port=53",
            "--pid-file=", "--local=/test/", "--log-facility=-"]
    if os.getuid() == 0:
        args += ["--user=root", "--group=root"]
    hosts = {}
    domains = dict(MX)
    for n, d in enumerate(PARALLEL, 1):
        domains[d] = [(10, "127.0.1.%d" % n)]
    for domain, mxs in domains.items():
        for i, (pref, addr) in enumerate(mxs, 1):
            name = "mx%d.%s" % (i, domain)
            args.append("--mx-host=%s,%s,%d" % (domain, name, pref))
            hosts[name] = addr
    args.append("--dns-rr=nullmx.test,15,000000")  # RFC 7505: preference 0, exchanger "."
    hosts["nomx.test"] = "127.0.0.9"  # no MX: its own address takes the mail
    args += ["--host-record=%s,%s" % kv for kv in hosts.items()]
    return args


class Exchanger:
    """An aiosmtpd server on port 25 of `address`; `mode` is what it answers to RCPT."""

    def __init__(self, address, mode="accept", auth=False, barrier=None):
        from aiosmtpd.controller import Controller
        from aiosmtpd.smtp import AuthResult, LoginPassword
        self.address, self.mode, self.barrier = address, mode, barrier
        self.got = []
        self.logins = []
        self.received = threading.Event()
        outer = self

        class Handler:
            async def handle_RCPT(self, server, session, envelope, address, options):
                if outer.mode == "tempfail":
                    return "451 4.3.0 Try again later"
                if outer.mode == "permfail":
                    return "550 5.1.1 No such user here"
                envelope.rcpt_tos.append(address)
                return "250 OK"

            async def handle_DATA(self, server, session, envelope):
                if outer.barrier is not None:
                    loop = asyncio.get_running_loop()
                    await loop.run_in_executor(None, outer.barrier.wait, WAIT)
                outer.got.append((envelope.mail_from, list(envelope.rcpt_tos),
                                  envelope.original_content))
                outer.received.set()
                return "250 OK queued"

        def authenticator(server, session, envelope, mechanism, data):
            ok = (isinstance(data, LoginPassword) and data.login == RELAY_USER.encode()
                  and data.password == RELAY_PASSWORD.encode())
            outer.logins.append((mechanism, ok))
            return AuthResult(success=ok, handled=False)  # handled=False: aiosmtpd answers 535

        kw = {}
        if auth:
            kw = dict(authenticator=authenticator, auth_required=True, auth_require_tls=False)
        self.controller = Controller(Handler(), hostname=address, port=25, decode_data=False,
                                     ready_timeout=WAIT, **kw)
        self.controller.start()

    def stop(self):
        self.controller.stop()


def options(extra):
    fields = dict(smtpserverip="127.0.0.1", popserverip="127.0.0.1",
                  postmastername="Postmaster", postmasteremail="postmaster@example.test",
                  connectiontype="1", sendtype="2", collecttype="1", sendallowimmediate="0",
                  sendmaxthreads="20", logsshowdetailedlogs="1", tipsdisabled="1",
                  wizarddontload="1", portadminallow="127.0.0.1",
                  portadminpassword=ADMIN_PASSWORD, sendhelo="sender.example.test")
    fields.update(extra)
    body = "".join("  <%s>%s</%s>\n" % (k, v, k) for k, v in fields.items())
    return '<?xml version="1.0"?>\n<group>\n<data>\n' + body + "</data>\n</group>\n"


SMTP_RULES = """<?xml version="1.0"?>
<queue>
<item>
  <allowstr>Allow Relaying</allowstr>
  <startipstr>127.0.0.1</startipstr>
  <endipstr>127.0.0.1</endipstr>
</item>
</queue>
"""

DNS_SERVERS = """<?xml version="1.0"?>
<queue>
<item>
  <dnsserver>%s</dnsserver>
</item>
</queue>
""" % DNS


def body(tag):
    """A message with a dot-started line, an 8-bit byte and a line that ends the data when read
    carelessly; the tag finds it again."""
    return ("From: Bob <bob@example.test>\r\nTo: someone\r\nSubject: %s\r\n"
            "X-Note: RCPT TO:<victim@best.test>\r\n\r\n"
            "Line one.\r\n.A line starting with a dot\r\n..two dots\r\ncaf\xe9\r\nend" % tag
            ).encode("latin-1")


class Delivery(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dnsmasq = subprocess.Popen(dnsmasq_args(), stdout=subprocess.PIPE,
                                       stderr=subprocess.STDOUT)
        deadline = time.monotonic() + WAIT
        while True:  # ready once its port answers
            probe = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
            try:
                probe.settimeout(0.2)
                probe.sendto(b"\x00\x01\x01\x00\x00\x01\x00\x00\x00\x00\x00\x00"
                             b"\x04best\x04test\x00\x00\x0f\x00\x01", (DNS, 53))
                if probe.recv(512):
                    break
            except OSError:
                if cls.dnsmasq.poll() is not None or time.monotonic() > deadline:
                    raise AssertionError("dnsmasq did not start: %r" %
                                         cls.dnsmasq.communicate()[0])
            finally:
                probe.close()

    @classmethod
    def tearDownClass(cls):
        cls.dnsmasq.kill()
        cls.dnsmasq.wait()

    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory(prefix="delivery-e2e-")
        self.data = os.path.join(self.tmp.name, "Data")
        self.peers = []
        self.server = None

    def tearDown(self):
        try:
            if self.server:
                status, _ = self.server.stop()
                self.assertEqual(status, 0, self.server.errors())
        finally:
            for p in self.peers:
                p.stop()
            if os.environ.get("DELIVERY_E2E_KEEP"):
                print("kept", self.tmp.name)
                self.tmp._finalizer.detach()
            else:
                self.tmp.cleanup()

    def peer(self, *args, **kw):
        p = Exchanger(*args, **kw)
        self.peers.append(p)
        return p

    def start(self, smtp_port=0, **extra):
        os.mkdir(self.data, 0o700)
        base.write(os.path.join(self.data, "Options.xml"), options(extra))
        base.write(os.path.join(self.data, "IpRulesSMTP.xml"), SMTP_RULES)
        base.write(os.path.join(self.data, "DNSServers.xml"), DNS_SERVERS)
        self.server = base.Server(self.tmp.name, "/smtpport=%d" % smtp_port, "/popport=0")
        listening = r"SMTP server listening on [\d.]+:(\d+)"
        self.port = int(self.server.wait_line(listening, base.START_WAIT).group(1))

    def store(self, rcpts, data, sender="bob@example.test"):
        with smtplib.SMTP("127.0.0.1", self.port, timeout=WAIT) as smtp:
            self.assertEqual(smtp.sendmail(sender, rcpts, data), {})

    def outbox(self):
        """{file name: the bytes after its envelope} of every message in the outbox."""
        out = {}
        for f in glob.glob(os.path.join(self.data, "OutBox", "*.eml")):
            with open(f, "rb") as fh:
                text = fh.read()
            out[os.path.basename(f)] = text[text.index(b"\r\nDATA\r\n") + 8:]
        return out

    def envelopes(self):
        """The envelope lines of every message in the outbox, joined by "|", sorted."""
        out = []
        for f in glob.glob(os.path.join(self.data, "OutBox", "*.eml")):
            with open(f, "rb") as fh:
                text = fh.read()
            out.append("|".join(text[:text.index(b"\r\nDATA\r\n")].decode().split("\r\n")))
        return sorted(out)

    def client_log(self):
        path = os.path.join(self.data, "Logs", "LogSMTPClient.xml")
        return base.read(path) if os.path.exists(path) else ""

    def send_now(self):
        """ADMIN SENDNOW on the SMTP port, then waits for the run's closing row."""
        before = self.client_log().count("Finished: ")
        with socket.create_connection(("127.0.0.1", self.port), timeout=WAIT) as s:
            f = s.makefile("rb")
            self.assertTrue(f.readline().startswith(b"220"))
            s.sendall(("ADMIN %s SENDNOW\r\n" % ADMIN_PASSWORD).encode())
            self.assertEqual(f.readline(), b"200 Okay Will Send Now\r\n")
        deadline = time.monotonic() + WAIT
        while self.client_log().count("Finished: ") == before:
            self.assertLess(time.monotonic(), deadline, "the send run did not end")
            time.sleep(0.05)

    def test_best_exchanger_then_fallbacks_byte_exact(self):
        self.start()
        best = self.peer("127.0.0.2")
        second = self.peer("127.0.0.3")
        after_refused = self.peer("127.0.0.5")
        tempfirst = self.peer("127.0.0.6", "tempfail")
        after_temp = self.peer("127.0.0.7")
        cases = {"best.test": best, "refused.test": after_refused, "tempfirst.test": after_temp}
        for domain in cases:
            self.store(["rcpt@" + domain], body(domain))
        stored = {re.search(rb"Subject: (\S+)", v).group(1).decode(): v
                  for v in self.outbox().values()}
        self.assertEqual(sorted(stored), sorted(cases))
        self.send_now()
        for domain, peer in cases.items():
            self.assertEqual(len(peer.got), 1, domain)
            mail_from, rcpts, content = peer.got[0]
            self.assertEqual(mail_from, "bob@example.test")
            self.assertEqual(rcpts, ["rcpt@" + domain])  # the header's RCPT TO added none
            self.assertEqual(content, stored[domain] + b"\r\n", domain)
            self.assertFalse(content.startswith(b"MAIL FROM"))
        self.assertEqual(second.got, [])
        self.assertEqual(tempfirst.got, [])
        self.assertEqual(self.outbox(), {})
        self.assertIn("Finished: 3 emails sent", self.client_log())

    def test_4xx_keeps_5xx_fails(self):
        self.start()
        self.peer("127.0.0.8", "tempfail")
        self.peer("127.0.0.10", "permfail")
        self.store(["rcpt@tempall.test"], body("tempall"))
        self.store(["rcpt@perm.test"], body("perm"))
        self.store(["rcpt@nullmx.test"], body("nullmx"))
        self.send_now()
        # The two messages given up leave a final report each for their sender, from the null
        # sender.
        subject = b"Subject: Email Sending Error: An Email could not be sent"
        reports = [v for v in self.outbox().values() if subject in v]
        self.assertEqual(len(reports), 2)
        for r in reports:
            self.assertTrue(r.startswith(b"Received: from Postmaster"))
            self.assertIn(b"\r\nTo: bob@example.test\r\n", r)
        self.assertEqual(self.envelopes(), sorted(
            ["MAIL FROM:<>|RCPT TO:<bob@example.test>"] * 2 +
            ["MAIL FROM: <bob@example.test>|RCPT TO: <rcpt@tempall.test>"]))
        kept = [v for v in self.outbox().values() if subject not in v]
        self.assertEqual(len(kept), 1)
        self.assertIn(b"Subject: tempall", kept[0])
        log = self.client_log()
        self.assertEqual(log.count("Email Discarded. Error - email could not be delivered."), 2)
        self.assertIn("Finished: 0 emails sent, 3 unsent", log)
        # The kept message waits for its retry time: the next run skips it. The reports find no
        # server for their domain and are given up without a report of their own.
        self.send_now()
        kept = list(self.outbox().values())
        self.assertEqual(len(kept), 1)
        self.assertIn(b"Subject: tempall", kept[0])
        self.assertIn("Finished: 0 emails sent, 2 unsent, 1 skipped", self.client_log())

    def test_an_exchanger_that_is_ourselves_gets_nothing_and_the_sender_hears_at_once(self):
        # The server listens on port 25 of every address of the namespace: the exchanger
        # 127.0.0.30 is this server, and delivering there would bring the message back into the
        # outbox with one more Received: line at every run. One run gives it up with a report to
        # its sender.
        self.start(smtp_port=25, smtpserverip="")
        self.store(["rcpt@loop.test"], body("loop"))
        self.assertEqual(len(self.outbox()), 1)
        self.send_now()
        left = list(self.outbox().values())
        self.assertEqual(len(left), 1, left)
        self.assertIn(b"Subject: Email Sending Error: An Email could not be sent", left[0])
        self.assertIn(b"mail for loop.test loops back to this server", left[0])
        self.assertEqual(self.envelopes(), ["MAIL FROM:<>|RCPT TO:<bob@example.test>"])
        log = self.client_log()
        self.assertIn("(That's us)", log)
        self.assertIn("Email Discarded. Error - email could not be delivered.", log)

    def test_a_message_that_has_looped_is_refused_and_reported(self):
        # Came back 31 times already: refused with 554, which the sending server reports.
        self.start()
        hops = "".join("Received: from hop%d\r\n" % n for n in range(31)).encode()
        with smtplib.SMTP("127.0.0.1", self.port, timeout=WAIT) as smtp:
            with self.assertRaises(smtplib.SMTPDataError) as refused:
                smtp.sendmail("bob@example.test", ["rcpt@best.test"], hops + body("looped"))
        self.assertEqual(refused.exception.smtp_code, 554)
        self.assertEqual(refused.exception.smtp_error, b"Too many hops")
        self.assertEqual(self.outbox(), {})

    def test_domain_without_mx_takes_mail_at_its_address(self):
        self.start()
        own = self.peer("127.0.0.9")
        self.store(["rcpt@nomx.test"], body("nomx"))
        self.send_now()
        self.assertEqual(len(own.got), 1)
        self.assertEqual(self.outbox(), {})

    def test_relay_with_auth_login(self):
        self.start(sendtype="3", sendrelayserver=RELAY, sendrelayport="25",
                   sendrelaylogin=RELAY_USER, sendrelaypassword=RELAY_PASSWORD)
        relay = self.peer(RELAY, auth=True)
        self.store(["far@elsewhere.test"], body("relay"))
        stored = list(self.outbox().values())
        self.send_now()
        self.assertEqual(relay.logins, [("LOGIN", True)])
        self.assertEqual(len(relay.got), 1)
        self.assertEqual(relay.got[0][1], ["far@elsewhere.test"])
        self.assertEqual(relay.got[0][2], stored[0] + b"\r\n")
        self.assertEqual(self.outbox(), {})

    def test_relay_refusing_the_login_keeps_the_message(self):
        self.start(sendtype="3", sendrelayserver=RELAY, sendrelayport="25",
                   sendrelaylogin=RELAY_USER, sendrelaypassword="wrong")
        relay = self.peer(RELAY, auth=True)
        self.store(["far@elsewhere.test"], body("relay-wrong"))
        self.send_now()
        self.assertEqual(relay.logins, [("LOGIN", False)])
        self.assertEqual(relay.got, [])
        self.assertEqual(len(self.outbox()), 1)

    def test_twenty_domains_in_parallel(self):
        self.start()
        barrier = threading.Barrier(len(PARALLEL))  # every DATA waits for all twenty
        peers = [self.peer("127.0.1.%d" % n, barrier=barrier)
                 for n in range(1, len(PARALLEL) + 1)]
        for domain in PARALLEL:
            self.store(["rcpt@" + domain], body(domain))
        self.send_now()
        self.assertFalse(barrier.broken, "the twenty messages did not go out at once")
        self.assertEqual([len(p.got) for p in peers], [1] * len(PARALLEL))
        self.assertEqual(self.outbox(), {})


def main():
    global WAIT
    if len(sys.argv) < 2:
        print(__doc__)
        return 2
    if os.environ.get("DELIVERY_E2E_NETNS") != "1":
        # scripts/deps installs these: under CI (CI=true) one missing is a failure.
        missing = [t for t in ("unshare", "dnsmasq", "ip") if not shutil.which(t)]
        try:
            import aiosmtpd  # noqa: F401
        except ImportError:
            missing.append("python3-aiosmtpd")
        if missing:
            if os.environ.get("CI") == "true":
                print("failed: %s missing, though scripts/deps installs it (CI=true)"
                      % ", ".join(missing))
                return 1
            print("skipped: %s missing" % ", ".join(missing))
            return SKIP
        env = dict(os.environ, DELIVERY_E2E_NETNS="1")
        flag = "-n" if os.getuid() == 0 else "-rn"
        probe = subprocess.run(["unshare", flag, "true"], capture_output=True)
        if probe.returncode != 0:
            print("skipped: no network namespace (%s)" % probe.stderr.decode().strip())
            return SKIP
        return subprocess.run(["unshare", flag, sys.executable, *sys.argv], env=env).returncode
    subprocess.run(["ip", "link", "set", "lo", "up"], check=True)
    base.BINARY = os.path.abspath(sys.argv[1])
    base.WAIT = WAIT
    prog = unittest.main(argv=[sys.argv[0]] + sys.argv[2:], exit=False, verbosity=2)
    return 0 if prog.result.wasSuccessful() else 1


if __name__ == "__main__":
    sys.exit(main())

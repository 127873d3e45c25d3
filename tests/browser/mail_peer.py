"""Python's own mail clients as the browser tests' peers: one command a run, one JSON answer.

  mail_peer.py send PORT FROM TO SUBJECT   -> {"ok": true} or {"ok": false, "error": ...}
  mail_peer.py pop PORT USER PASSWORD      -> {"ok": true, "subjects": [...]} or the error
  mail_peer.py hold SMTPPORT POPPORT N     -> {"ok": true} once N SMTP sessions (after EHLO) and
                                              N POP3 sessions (after the greeting) are open; they
                                              end with QUIT when standard input ends

PORT is a port on 127.0.0.1, or ADDRESS:PORT.
"""
import email
import json
import poplib
import smtplib
import sys


def server(port):
    host, _, port = port.rpartition(":")
    return host or "127.0.0.1", int(port)


def send(port, sender, to, subject):
    with smtplib.SMTP(*server(port), timeout=10) as s:
        s.sendmail(sender, [to], f"From: {sender}\r\nTo: {to}\r\nSubject: {subject}\r\n\r\nHello.\r\n")
    return {"ok": True}


def pop(port, user, password):
    p = poplib.POP3(*server(port), timeout=10)
    try:
        p.user(user)
        p.pass_(password)
        count, _ = p.stat()
        subjects = []
        for n in range(1, min(count, 50) + 1):
            lines = p.retr(n)[1]
            subjects.append(email.message_from_bytes(b"\r\n".join(lines))["Subject"])
        return {"ok": True, "subjects": subjects}
    finally:
        p.quit()


def hold(smtp_port, pop_port, n):
    n = max(0, min(int(n), 20))
    sessions = []
    try:
        for _ in range(n):
            s = smtplib.SMTP(*server(smtp_port), timeout=10)
            sessions.append(s)
            s.ehlo()
            sessions.append(poplib.POP3(*server(pop_port), timeout=10))
        print(json.dumps({"ok": True}), flush=True)
        sys.stdin.read()
    finally:
        for s in sessions:
            try:
                s.quit()
            except Exception:  # a session the server ended is gone already
                pass
    return None


def main():
    command, *args = sys.argv[1:]
    try:
        result = {"send": send, "pop": pop, "hold": hold}[command](*args)
    except Exception as e:  # the test reads the refusal
        result = {"ok": False, "error": f"{type(e).__name__}: {e}"}
    if result is not None:
        print(json.dumps(result))


main()

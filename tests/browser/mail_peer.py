"""Python's own mail clients as the browser tests' peers: one command a run, one JSON answer.

  mail_peer.py send PORT FROM TO SUBJECT   -> {"ok": true} or {"ok": false, "error": ...}
  mail_peer.py pop PORT USER PASSWORD      -> {"ok": true, "subjects": [...]} or the error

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


def main():
    command, *args = sys.argv[1:]
    try:
        result = {"send": send, "pop": pop}[command](*args)
    except Exception as e:  # the test reads the refusal
        result = {"ok": False, "error": f"{type(e).__name__}: {e}"}
    print(json.dumps(result))


main()

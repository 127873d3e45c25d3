"""A real SMTP client for the server's tests: Python's smtplib driven by a JSON request on
standard input; prints one JSON line with what happened."""
import json
import smtplib
import sys


def main():
    req = json.loads(sys.stdin.read())
    out = {}
    try:
        with smtplib.SMTP("127.0.0.1", req["port"], timeout=20) as s:
            s.ehlo("client.example")
            if "login" in req:
                s.login(req["login"][0], req["login"][1],
                        initial_response_ok=req.get("initial_response_ok", True))
                out["login"] = "ok"
            msg = bytes.fromhex(req["msg_hex"])
            refused = s.sendmail(req["from"], req["to"], msg)
            out["refused"] = {k: [v[0], v[1].decode("latin-1")] for k, v in refused.items()}
    except smtplib.SMTPAuthenticationError as e:
        out["error"] = "auth %d" % e.smtp_code
    except smtplib.SMTPException as e:
        out["error"] = "%s %s" % (type(e).__name__, e)
    print(json.dumps(out))


main()

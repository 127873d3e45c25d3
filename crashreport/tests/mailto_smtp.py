#!/usr/bin/python3
"""A desktop mail program for the tests: takes a mailto link as xdg-open hands it over and
sends the message it describes to the SMTP server on 127.0.0.1 at $CRASH_SMTP_PORT.
"""
import os
import smtplib
import sys
from email.message import EmailMessage
from urllib.parse import unquote


def main():
    link = sys.argv[1]
    if link.lower().startswith("mailto:"):
        link = link[7:]
    to, _, query = link.partition("?")
    fields = {}
    # "&Body=" starts the body; everything after it is the body, "&" included.
    head, _, body = query.partition("&Body=")
    for item in head.split("&"):
        key, _, value = item.partition("=")
        fields[key.lower()] = unquote(value)
    msg = EmailMessage()
    msg["From"] = "crash-reporter@localhost"
    msg["To"] = unquote(to)
    msg["Subject"] = fields.get("subject", "")
    msg.set_content(unquote(body), cte="8bit")
    with smtplib.SMTP("127.0.0.1", int(os.environ["CRASH_SMTP_PORT"]), timeout=20) as s:
        s.send_message(msg)


main()

#!/usr/bin/python3
"""Parses a stored message file with Python's email package (policy default) and prints one JSON
object: the envelope lines, the header fields, the defects, and every part in order with its
depth, content type, charset and decoded text (or, for binary parts, the length of its bytes;
the fields of a delivery-status part; the subject of an attached message).

usage: parse_mail.py FILE
"""

import email
import email.policy
import json
import sys


def main(path):
    data = open(path, "rb").read()
    envelope = []
    while True:
        end = data.find(b"\r\n")
        line = data[:end].decode("latin-1") if end >= 0 else ""
        if not (line.startswith("MAIL FROM:") or line.startswith("RCPT TO:") or line == "DATA"):
            break
        envelope.append(line)
        data = data[end + 2:]
        if line == "DATA":
            break
    msg = email.message_from_bytes(data, policy=email.policy.default)
    parts, defects = [], []

    def visit(part, depth):
        defects.extend(str(d) for d in part.defects)
        ctype = part.get_content_type()
        entry = {"type": ctype, "depth": depth, "charset": part.get_content_charset()}
        parts.append(entry)
        if ctype == "message/delivery-status":
            entry["fields"] = [dict((k, str(v)) for k, v in block.items())
                               for block in part.get_payload()]
        elif ctype == "message/rfc822":
            inner = part.get_payload()[0]
            entry["inner_subject"] = str(inner["Subject"])
        elif part.is_multipart():
            for sub in part.iter_parts():
                visit(sub, depth + 1)
        elif part.get_content_maintype() == "text":
            entry["text"] = part.get_content().replace("\r\n", "\n")
        else:
            entry["bytes"] = len(part.get_payload(decode=True) or b"")

    visit(msg, 0)
    print(json.dumps({"envelope": envelope, "headers": [[k, str(v)] for k, v in msg.items()],
                      "defects": defects, "parts": parts}))


if __name__ == "__main__":
    main(sys.argv[1])

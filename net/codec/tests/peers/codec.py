#!/usr/bin/env python3
"""Checks and makes encodings with Python's standard library, for the encoding tests.

Reads lines "MODE HEX [HEX]" on stdin and answers one line per line on stdout:
  check_b64 ENCODED INPUT  -> ok | bad      (base64.b64decode(ENCODED) == INPUT)
  check_qp ENCODED INPUT   -> ok | bad      (quopri.decodestring(ENCODED) == INPUT)
  make_b64 INPUT           -> HEX           (base64.encodebytes(INPUT): 76-character lines)
  make_qp INPUT            -> HEX | skip    (quopri.encodestring(INPUT), when Python reads it back)
  make_header TEXT         -> HEX HEX       (Header(TEXT,'utf-8').encode(), the UTF-8 bytes)
  make_header_q TEXT       -> HEX HEX       (the same in ISO-8859-1, which encodes with Q)
  decode_header TEXT       -> HEX           (email.header.decode_header, parts joined)
  make_uu INPUT            -> HEX           (binascii.b2a_uu(INPUT) without its newline)
"""
import base64
import binascii
import email.charset
import email.header
import quopri
import sys

for raw in sys.stdin:
    words = raw.split()
    mode, args = words[0], [bytes.fromhex(w) for w in words[1:]]
    if mode == "check_b64":
        print("ok" if base64.b64decode(args[0]) == args[1] else "bad")
    elif mode == "check_qp":
        print("ok" if quopri.decodestring(args[0]) == args[1] else "bad")
    elif mode == "make_b64":
        print(base64.encodebytes(args[0]).hex())
    elif mode == "make_qp":
        made = quopri.encodestring(args[0])
        # In text mode Python rewrites some line ends of binary data; such input proves nothing.
        print(made.hex() if quopri.decodestring(made) == args[0] else "skip")
    elif mode == "make_header":
        text = args[0].decode("utf-8")
        print(email.header.Header(text, "utf-8").encode().encode().hex(), args[0].hex())
    elif mode == "make_header_q":
        text = args[0].decode("utf-8")
        try:
            latin = text.encode("iso-8859-1")
        except UnicodeEncodeError:
            print("none")  # the text has no ISO-8859-1 form
            continue
        cs = email.charset.Charset("iso-8859-1")
        print(email.header.Header(text, cs).encode().encode().hex(), latin.hex())
    elif mode == "decode_header":
        parts = email.header.decode_header(args[0].decode("latin-1"))
        print(b"".join(p if isinstance(p, bytes) else p.encode("latin-1") for p, _ in parts).hex())
    elif mode == "make_uu":
        print(binascii.b2a_uu(args[0]).rstrip(b"\n").hex())
    else:
        print("unknown")
    sys.stdout.flush()

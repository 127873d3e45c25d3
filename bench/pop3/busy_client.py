#!/usr/bin/env python3
"""One session of the POP3 bench's busy shape written in Python, as many mail programs are: log in
as box<BOX>, fetch and delete every message (the commands of PIPELINE messages at once), parsing
every reply in full (each line unstuffed and copied, its octets counted), then QUIT. Writes the
session's result to stdout as the bench's C++ client reads it (ok, messages, octets, login and
QUIT seconds).

    busy_client.py PORT BOX PIPELINE
"""
import socket
import struct
import sys
import time


def main():
    port, box, pipeline = int(sys.argv[1]), int(sys.argv[2]), int(sys.argv[3])
    fetched = octets = 0
    login = quit_s = 0.0
    ok = False
    try:
        t0 = time.monotonic()
        sock = socket.create_connection(("127.0.0.1", port), timeout=120)
        f = sock.makefile("rb")

        def line():
            text = f.readline(65536)
            if not text.endswith(b"\r\n"):
                raise EOFError(text)
            return text[:-2]

        def ok_line():
            text = line()
            if not text.startswith(b"+OK"):
                raise RuntimeError(text)
            return text

        def cmd(text):
            sock.sendall(text.encode() + b"\r\n")
            return ok_line()

        def body():
            got, lines = 0, []
            while True:
                text = line()
                if text == b".":
                    return got, lines
                if text.startswith(b"."):
                    text = text[1:]
                lines.append(bytes(text))
                got += len(text) + 2

        ok_line()
        cmd("USER box%d" % box)
        cmd("PASS pw")
        login = time.monotonic() - t0
        count = int(cmd("STAT").split()[1])
        # Request-response: each command waits for its reply, as poplib's do.
        for n in range(1, count + 1 if pipeline == 1 else 1):
            cmd("RETR %d" % n)
            got, _ = body()
            octets += got
            fetched += 1
            cmd("DELE %d" % n)
        for first in range(1, count + 1 if pipeline > 1 else 1, pipeline):
            last = min(count, first + pipeline - 1)
            sock.sendall("".join("RETR %d\r\nDELE %d\r\n" % (n, n)
                                 for n in range(first, last + 1)).encode())
            for _ in range(first, last + 1):
                ok_line()
                got, _ = body()
                octets += got
                fetched += 1
                ok_line()
        t = time.monotonic()
        cmd("QUIT")
        quit_s = time.monotonic() - t
        ok = True
    except (OSError, EOFError, RuntimeError, ValueError, IndexError) as e:
        print("session of box%d: %r" % (box, e), file=sys.stderr)
    sys.stdout.buffer.write(struct.pack("<i4xqqdd", int(ok), fetched, octets, login, quit_s))


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
"""A server on loopback that greets (or not) every connection the same way, for the browser tests.

  greeting_peer.py silent       accepts and never sends anything
  greeting_peer.py hex HEX      sends the bytes HEX at once

Prints "port N" once it listens on 127.0.0.1; then serves connections, each until the other
side closes it or for at most 60 s, and ends after 120 s or when its standard input closes.
"""
import socket
import sys
import threading
import time


def serve(conn, greeting):
    with conn:
        conn.settimeout(60)
        try:
            if greeting:
                conn.sendall(greeting)
            while conn.recv(4096):
                pass
        except OSError:
            pass


def main():
    greeting = bytes.fromhex(sys.argv[2]) if sys.argv[1] == "hex" else b""
    listener = socket.socket()
    listener.bind(("127.0.0.1", 0))
    listener.listen(8)
    listener.settimeout(1)
    print("port %d" % listener.getsockname()[1], flush=True)
    done = threading.Event()
    threading.Thread(target=lambda: (sys.stdin.read(), done.set()), daemon=True).start()
    end = time.monotonic() + 120
    while not done.is_set() and time.monotonic() < end:
        try:
            conn, _ = listener.accept()
        except socket.timeout:
            continue
        threading.Thread(target=serve, args=(conn, greeting), daemon=True).start()


if __name__ == "__main__":
    main()

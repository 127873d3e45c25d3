"""An SMTP server on 127.0.0.2 whose session fails before any message is taken, for the
delivery failure tests.

Usage: session_peer.py MODE. Prints "port N", then serves until its standard input closes.
  close   logs the relay in, then drops the connection at MAIL FROM
  refuse  nothing listens on the port: every connect is refused
  535     refuses the relay login: 535 to the password
  554     refuses the session at the greeting: 554
"""
import asyncio
import socket
import sys

from smtp_session import serve

MODE = sys.argv[1]
ADDRESS = "127.0.0.2"


async def session(reader, writer):
    auth = 0  # lines of AUTH LOGIN answered

    def answer(verb, cmd):
        nonlocal auth
        if auth in (1, 2):
            auth += 1
            if auth == 2:
                return "334 UGFzc3dvcmQ6"
            return "535 5.7.8 authentication failed" if MODE == "535" else "235 2.7.0 accepted"
        if verb == "AUTH":
            auth = 1
            return "334 VXNlcm5hbWU6"
        if verb in ("EHLO", "HELO"):
            return "250-peer.test\r\n250 AUTH LOGIN"
        if verb == "MAIL" and MODE == "close":
            return None
        return "250 ok"

    greeting = "554 5.3.2 peer.test takes no mail" if MODE == "554" else "220 peer.test ready"
    await serve(reader, writer, greeting, answer)


async def main():
    if MODE == "refuse":
        # Bound, never listening: a connect to it is refused, and no other listener takes the port.
        held = socket.socket()
        held.bind((ADDRESS, 0))
        print("port %d" % held.getsockname()[1], flush=True)
        await asyncio.get_running_loop().run_in_executor(None, sys.stdin.read)
        return
    server = await asyncio.start_server(session, ADDRESS, 0)
    print("port %d" % server.sockets[0].getsockname()[1], flush=True)
    await asyncio.get_running_loop().run_in_executor(None, sys.stdin.read)
    server.close()


asyncio.run(main())

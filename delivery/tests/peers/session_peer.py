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

MODE = sys.argv[1]
ADDRESS = "127.0.0.2"


async def session(reader, writer):
    def send(text):
        writer.write((text + "\r\n").encode())

    send("554 5.3.2 peer.test takes no mail" if MODE == "554" else "220 peer.test ready")
    auth = 0  # lines of AUTH LOGIN answered
    try:
        for _ in range(100):
            line = await asyncio.wait_for(reader.readline(), 30)
            if not line:
                break
            verb = line.decode("latin-1").strip().split(" ", 1)[0].upper()
            if auth == 1 or auth == 2:
                auth += 1
                failed = auth == 3 and MODE == "535"
                send("334 UGFzc3dvcmQ6" if auth == 2 else
                     "535 5.7.8 authentication failed" if failed else "235 2.7.0 accepted")
            elif verb == "AUTH":
                auth = 1
                send("334 VXNlcm5hbWU6")
            elif verb in ("EHLO", "HELO"):
                send("250-peer.test\r\n250 AUTH LOGIN")
            elif verb == "MAIL" and MODE == "close":
                break
            elif verb == "QUIT":
                send("221 bye")
                await writer.drain()
                break
            else:
                send("250 ok")
            await writer.drain()
    except (asyncio.TimeoutError, ConnectionError):
        pass
    writer.close()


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

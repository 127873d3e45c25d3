"""An SMTP server on a loopback address and a free port that refuses recipients, for the
delivery failure tests.

Usage: failing_peer.py [ADDRESS] (127.0.0.2 unless given). Prints "port N", then serves until its standard input closes. Every
RCPT TO gets the current reply ("451 4.3.0 try again later" at first); a line "reply TEXT" on
standard input makes TEXT the reply from then on, and is answered with "ok". A recipient whose
address holds "always-temp" always gets the first reply. Each RCPT TO is printed as
"rcpt ADDRESS CODE".
"""
import asyncio
import sys

from smtp_session import serve

FIRST = "451 4.3.0 try again later"
reply = FIRST


def answer(verb, cmd):
    if verb in ("EHLO", "HELO"):
        return "250 peer.test"
    if verb == "RCPT":
        text = FIRST if "always-temp" in cmd else reply
        address = cmd.split(":", 1)[1].strip() if ":" in cmd else ""
        print("rcpt %s %s" % (address, text[:3]), flush=True)
        return text
    if verb == "DATA":
        return "554 no valid recipients"
    return "250 ok"


async def session(reader, writer):
    await serve(reader, writer, "220 peer.test ready", answer)


async def commands():
    global reply
    loop = asyncio.get_running_loop()
    while True:
        line = await loop.run_in_executor(None, sys.stdin.readline)
        if not line:
            return
        if line.startswith("reply "):
            reply = line[6:].strip()
            print("ok", flush=True)


async def main():
    address = sys.argv[1] if len(sys.argv) > 1 else "127.0.0.2"
    server = await asyncio.start_server(session, address, 0)
    print("port %d" % server.sockets[0].getsockname()[1], flush=True)
    await commands()
    server.close()


asyncio.run(main())

#!/usr/bin/python3
"""A POP3 provider on 127.0.0.1 that sends each message as it was stored, bare LFs and all.

  fake_provider.py [--unasked N same|later] [--cut-listing N] USER PASSWORD FILE...

Like many providers it stuffs a dot only at the start of a line that follows CR LF, and ends a
message with CR LF "." CR LF. Prints its port on the first line, then "DELE N" for each DELE it
takes, and serves until its standard input closes.

--unasked N: after message N's end (each time it is retrieved), sends "+OK injected" CR LF that
no command asked for: "same" in the same write as the message's end, "later" once the client's
next command has come, before that command is answered (and 20 ms apart from the answer).
Prints "UNASKED" when it has sent it.

--cut-listing N: the first connection's first LIST or UIDL listing goes out as its first N bytes
only (within a line), and the connection closes; later connections are served whole.
"""
import asyncio
import sys

args = sys.argv[1:]
UNASKED, HOW = 0, ""
if args[:1] == ["--unasked"]:
    UNASKED, HOW, args = int(args[1]), args[2], args[3:]
CUT = 0
if args[:1] == ["--cut-listing"]:
    CUT, args = int(args[1]), args[2:]
CONNECTIONS = [0]
USER, PASSWORD = args[0].encode(), args[1].encode()
MESSAGES = [open(name, "rb").read() for name in args[2:]]
INJECTED = b"+OK injected\r\n"


def stuffed(message):
    out = b"." + message if message.startswith(b".") else message
    out = out.replace(b"\r\n.", b"\r\n..")
    if not out.endswith(b"\r\n"):
        out += b"\r\n"
    return out + b".\r\n"


async def handle(reader, writer):
    writer.write(b"+OK fake provider ready\r\n")
    CONNECTIONS[0] += 1
    cut = CUT if CONNECTIONS[0] == 1 else 0
    deleted = set()
    inject_next = False
    while True:
        line = await reader.readline()
        if not line:
            break
        if inject_next:
            inject_next = False
            writer.write(INJECTED)
            await writer.drain()
            print("UNASKED", flush=True)
            await asyncio.sleep(0.02)
        words = line.strip().split()
        cmd = words[0].upper() if words else b""
        arg = words[1] if len(words) > 1 else b""
        n = int(arg) if arg.isdigit() else 0
        known = 1 <= n <= len(MESSAGES) and n not in deleted
        if cmd == b"USER":
            writer.write(b"+OK\r\n" if arg == USER else b"-ERR\r\n")
        elif cmd == b"PASS":
            writer.write(b"+OK logged in\r\n" if arg == PASSWORD else b"-ERR\r\n")
        elif cmd == b"STAT":
            writer.write(b"+OK %d %d\r\n" % (len(MESSAGES), sum(len(m) for m in MESSAGES)))
        elif cmd in (b"LIST", b"UIDL") and not arg:
            listing = b"+OK\r\n"
            for i, m in enumerate(MESSAGES, 1):
                if i not in deleted:
                    value = str(len(m)).encode() if cmd == b"LIST" else b"uid%d" % i
                    listing += b"%d %s\r\n" % (i, value)
            listing += b".\r\n"
            if cut:
                writer.write(listing[:cut])
                await writer.drain()
                break
            writer.write(listing)
        elif cmd in (b"LIST", b"UIDL"):
            value = str(len(MESSAGES[n - 1])).encode() if cmd == b"LIST" else b"uid%d" % n
            writer.write(b"+OK %d %s\r\n" % (n, value) if known else b"-ERR no such message\r\n")
        elif cmd in (b"RETR", b"TOP") and known:
            message = MESSAGES[n - 1]
            if cmd == b"TOP":
                message = message.split(b"\r\n\r\n", 1)[0] + b"\r\n\r\n"
            unasked = cmd == b"RETR" and n == UNASKED
            extra = INJECTED if unasked and HOW == "same" else b""
            writer.write(b"+OK\r\n" + stuffed(message) + extra)
            if unasked and HOW == "same":
                await writer.drain()
                print("UNASKED", flush=True)
            inject_next = unasked and HOW == "later"
        elif cmd == b"DELE" and known:
            deleted.add(n)
            print("DELE %d" % n, flush=True)
            writer.write(b"+OK deleted\r\n")
        elif cmd == b"NOOP" or cmd == b"RSET":
            writer.write(b"+OK\r\n")
        elif cmd == b"QUIT":
            writer.write(b"+OK bye\r\n")
            await writer.drain()
            break
        else:
            writer.write(b"-ERR\r\n")
        await writer.drain()
    writer.close()


async def main():
    server = await asyncio.start_server(handle, "127.0.0.1", 0)
    print(server.sockets[0].getsockname()[1], flush=True)
    loop = asyncio.get_running_loop()
    await loop.run_in_executor(None, sys.stdin.read)
    server.close()


asyncio.run(main())

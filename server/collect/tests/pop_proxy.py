#!/usr/bin/python3
"""A TCP proxy on 127.0.0.1 between the collector and a POP3 server, misbehaving on purpose.

  pop_proxy.py TARGET_PORT MODE [ARG]

Prints its port on the first line, then serves until its standard input closes.
Modes (each applies to every connection):
  pass             forwards both ways
  cut N            at the N-th RETR (counted over all connections), forwards the first 1000 bytes of the reply, then closes both
  slow MS          the server's bytes go on in pieces of at most 700 bytes, MS milliseconds apart
  stall N          at the N-th RETR (counted over all connections), forwards 1000 bytes of the reply, then nothing more (the
                   connection stays open until the client gives up)
  hangup N         at the N-th RETR (counted over all connections), forwards the reply whole, then closes both
  trickle MS       after the status line of a RETR's reply, one byte every MS milliseconds
  bigtrickle MS    the same, and every size of a LIST reply says 1 TB
  longuid N        every unique id of a UIDL reply is made N characters long (still unique)
  lielist N        every size of a LIST reply says N
"""
import asyncio
import re
import sys

TARGET = int(sys.argv[1])
MODE = sys.argv[2]
ARG = int(sys.argv[3]) if len(sys.argv) > 3 else 0


RETRS = [0]  # over every connection: a run in batches reconnects


ENTRY = re.compile(rb"^(\+OK )?(\d+) (\S+)\r\n$")


def rewrite(line, state):
    """A line of the provider's reply as the mode changes it."""
    m = ENTRY.match(line)
    if not m or bool(m.group(1)) != state["arg"]:  # a listing's entry, or a one-message reply
        return line
    if MODE == "longuid" and state["cmd"] == b"UIDL":
        uid = m.group(3) + b"-"
        uid += b"u" * max(ARG - len(uid), 0)
        return (m.group(1) or b"") + m.group(2) + b" " + uid + b"\r\n"
    if MODE in ("lielist", "bigtrickle") and state["cmd"] == b"LIST" and m.group(3).isdigit():
        size = ARG if MODE == "lielist" else 1 << 40
        return (m.group(1) or b"") + m.group(2) + b" " + str(size).encode() + b"\r\n"
    return line


async def handle(creader, cwriter):
    sreader, swriter = await asyncio.open_connection("127.0.0.1", TARGET)
    state = {"armed": False, "sent": 0, "cmd": b"", "arg": False, "held": b"", "retr": False,
             "trickling": False}

    async def up():
        try:
            while True:
                line = await creader.readline()
                if not line:
                    break
                words = line.split()
                state["cmd"] = words[0].upper() if words else b""
                state["arg"] = len(words) > 1
                if state["cmd"] == b"RETR":
                    state["retr"] = True
                if line.upper().startswith(b"RETR"):
                    RETRS[0] += 1
                    if MODE in ("cut", "stall", "hangup") and RETRS[0] == ARG:
                        state["armed"] = True
                swriter.write(line)
                await swriter.drain()
        except (ConnectionError, asyncio.CancelledError):
            pass
        swriter.close()

    async def down():
        try:
            while True:
                data = await sreader.read(65536)
                if not data:
                    break
                if state["armed"] and MODE == "hangup":
                    cwriter.write(data)
                    await cwriter.drain()
                    state["held"] = (state["held"] + data)[-5:]
                    if state["held"] == b"\r\n.\r\n":
                        break
                    continue
                if state["armed"]:
                    room = 1000 - state["sent"]
                    cwriter.write(data[:max(room, 0)])
                    await cwriter.drain()
                    state["sent"] += len(data)
                    if state["sent"] >= 1000:
                        if MODE == "cut":
                            break
                        await asyncio.sleep(3600)  # stall: the client ends it
                    continue
                lines_mode = MODE in ("longuid", "lielist") or (
                    MODE == "bigtrickle" and not (state["retr"] or state["trickling"]))
                if lines_mode:
                    state["held"] += data
                    *lines, state["held"] = state["held"].split(b"\n")
                    for one in lines:
                        cwriter.write(rewrite(one + b"\n", state))
                    await cwriter.drain()
                    continue
                if MODE in ("trickle", "bigtrickle") and (state["retr"] or state["trickling"]):
                    start = 0
                    if state["retr"]:  # the status line goes at once
                        state["retr"], state["trickling"] = False, True
                        start = data.find(b"\n") + 1
                        cwriter.write(data[:start])
                    for i in range(start, len(data)):
                        cwriter.write(data[i:i + 1])
                        await cwriter.drain()
                        await asyncio.sleep(ARG / 1000)
                    continue
                if MODE == "slow":
                    for i in range(0, len(data), 700):
                        cwriter.write(data[i:i + 700])
                        await cwriter.drain()
                        await asyncio.sleep(ARG / 1000)
                else:
                    cwriter.write(data)
                    await cwriter.drain()
        except (ConnectionError, asyncio.CancelledError):
            pass
        cwriter.close()
        swriter.close()

    await asyncio.gather(up(), down())


async def main():
    server = await asyncio.start_server(handle, "127.0.0.1", 0)
    print(server.sockets[0].getsockname()[1], flush=True)
    loop = asyncio.get_running_loop()
    stdin_closed = loop.create_future()

    def on_stdin():
        if not sys.stdin.buffer.read1(1024):
            loop.remove_reader(sys.stdin.fileno())
            stdin_closed.set_result(None)

    loop.add_reader(sys.stdin.fileno(), on_stdin)
    await stdin_closed
    server.close()


asyncio.run(main())

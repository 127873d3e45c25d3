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
"""
import asyncio
import sys

TARGET = int(sys.argv[1])
MODE = sys.argv[2]
ARG = int(sys.argv[3]) if len(sys.argv) > 3 else 0


RETRS = [0]  # over every connection: a run in batches reconnects


async def handle(creader, cwriter):
    sreader, swriter = await asyncio.open_connection("127.0.0.1", TARGET)
    state = {"armed": False, "sent": 0}

    async def up():
        try:
            while True:
                line = await creader.readline()
                if not line:
                    break
                if line.upper().startswith(b"RETR"):
                    RETRS[0] += 1
                    if MODE in ("cut", "stall") and RETRS[0] == ARG:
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

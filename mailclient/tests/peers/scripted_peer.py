"""A scripted SMTP server for the client's tests, on 127.0.0.1 and a free port.

Usage: scripted_peer.py SCENARIO. Prints "port N" and serves connections until its standard
input closes. Scenarios:
  bytewise    every reply is written one byte at a time
  greet421    "421" as the greeting, then the connection is closed
  rcpt550     the second RCPT TO the server sees gets "550"
  closedata   the connection is closed as soon as message data arrives
  trickle     the greeting's "220-" lines come one byte every 0.2 s and never end
After each connection it prints "done" followed by the commands it received, joined by "|".
"""
import asyncio
import sys

SCENARIO = sys.argv[1]
rcpts = 0  # RCPT TO commands seen, all connections together


async def session(reader, writer):
    global rcpts
    commands = []

    async def reply(text):
        data = (text + "\r\n").encode()
        if SCENARIO == "bytewise":
            for i in range(len(data)):
                writer.write(data[i:i + 1])
                await writer.drain()
                await asyncio.sleep(0.001)
        else:
            writer.write(data)
            await writer.drain()

    try:
        if SCENARIO == "trickle":
            for _ in range(3000):  # bounded: 10 minutes at most
                for b in b"220-still greeting you\r\n":
                    writer.write(bytes([b]))
                    await writer.drain()
                    await asyncio.sleep(0.2)
            return
        if SCENARIO == "greet421":
            await reply("421 busy, try later")
            return
        await reply("220-peer.test greets you\r\n220 ready")
        while True:
            line = await reader.readline()
            if not line:
                return
            cmd = line.decode("latin-1").rstrip("\r\n")
            commands.append(cmd)
            verb = cmd.split(" ")[0].upper()
            if verb == "RCPT":
                rcpts += 1
                await reply("550 no such user" if SCENARIO == "rcpt550" and rcpts == 2 else "250 ok")
            elif verb == "DATA":
                await reply("354 go ahead")
                while True:
                    data = await reader.readline()
                    if not data or SCENARIO == "closedata":
                        return
                    if data == b".\r\n":
                        break
                await reply("250 queued")
            elif verb == "QUIT":
                await reply("221 bye")
                return
            else:
                await reply("250 ok")
    except ConnectionError:  # the client aborted the connection
        pass
    finally:
        print("done " + "|".join(commands), flush=True)
        writer.close()


async def main():
    loop = asyncio.get_running_loop()
    srv = await asyncio.start_server(session, "127.0.0.1", 0)
    print("port %d" % srv.sockets[0].getsockname()[1], flush=True)
    await loop.run_in_executor(None, sys.stdin.read)
    srv.close()


asyncio.run(main())

"""The session loop the delivery tests' scripted SMTP peers share.

serve(reader, writer, greeting, answer): sends the greeting, then for each command line (at most
1000, each awaited at most 30 s) the reply that answer(verb, line) gives: a text (CR LF added), or
None to drop the connection there. QUIT is answered "221 bye" and ends the session.
"""
import asyncio


async def serve(reader, writer, greeting, answer):
    writer.write((greeting + "\r\n").encode())
    try:
        for _ in range(1000):
            line = await asyncio.wait_for(reader.readline(), 30)
            if not line:
                break
            cmd = line.decode("latin-1").strip()
            verb = cmd.split(" ", 1)[0].upper()
            text = "221 bye" if verb == "QUIT" else answer(verb, cmd)
            if text is None:
                break
            writer.write((text + "\r\n").encode())
            await writer.drain()
            if verb == "QUIT":
                break
    except (asyncio.TimeoutError, ConnectionError):
        pass
    writer.close()

"""An SMTP server for the client's tests: aiosmtpd on 127.0.0.1 and a free port.

Usage: aiosmtpd_peer.py DIR [--auth]. Prints "port N", then one line per accepted message:
the sender, the recipients joined by "," and the name of a file in DIR that holds the exact
content, separated by tabs. With --auth, AUTH LOGIN is required (user "user", password
"secret"). Ends when its standard input closes.
"""
import asyncio
import logging
import os
import sys
import warnings

from aiosmtpd.smtp import SMTP, AuthResult, LoginPassword


class Recorder:
    def __init__(self, folder):
        self.folder = folder
        self.count = 0

    async def handle_DATA(self, server, session, envelope):
        self.count += 1
        path = os.path.join(self.folder, "message%d" % self.count)
        with open(path, "wb") as f:
            f.write(envelope.content)
        print("%s\t%s\t%s" % (envelope.mail_from, ",".join(envelope.rcpt_tos), path), flush=True)
        return "250 OK"


def authenticator(server, session, envelope, mechanism, data):
    ok = isinstance(data, LoginPassword) and data.login == b"user" and data.password == b"secret"
    return AuthResult(success=ok, handled=False)  # False: the server answers 535


async def main():
    # Its warnings about AUTH without TLS are expected here: the tests run on loopback.
    warnings.simplefilter("ignore")
    logging.getLogger("mail.log").setLevel(logging.ERROR)
    auth = "--auth" in sys.argv
    recorder = Recorder(sys.argv[1])
    loop = asyncio.get_running_loop()
    srv = await loop.create_server(
        lambda: SMTP(recorder, decode_data=False, auth_required=auth, auth_require_tls=False,
                     authenticator=authenticator, hostname="peer.test"),
        "127.0.0.1", 0)
    print("port %d" % srv.sockets[0].getsockname()[1], flush=True)
    # Runs until the test closes our standard input.
    await loop.run_in_executor(None, sys.stdin.read)
    srv.close()


asyncio.run(main())

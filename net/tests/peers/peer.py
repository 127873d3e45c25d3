#!/usr/bin/env python3
"""A scriptable TCP/UDP peer for the networking tests.

Reads one command per line on stdin and answers with one line on stdout. Sockets are named,
so one peer can hold several connections. Every blocking call has a time-out.

  listen NAME [BACKLOG]          -> port N
  accept NAME LISTENER           -> accepted IP PORT | timeout
  connect NAME PORT [RCVBUF]     -> connected | error ERRNO_NAME
  send NAME TEXT                 -> sent N          (TEXT with \\r \\n \\t escapes)
  sendhex NAME HEX               -> sent N
  recv NAME                      -> data HEX | eof | reset | timeout
  recvn NAME N                   -> data HEX | eof HEX | reset HEX | timeout HEX
  drain NAME                     -> eof TOTAL SHA256 | reset TOTAL SHA256 | timeout TOTAL SHA256
  slowdrain NAME CHUNK DELAY_MS  -> as drain, reading CHUNK bytes every DELAY_MS
  shut_wr NAME                   -> ok
  close NAME                     -> ok
  rst NAME                       -> ok              (abortive close: the peer sees a reset)
  sendbg NAME N TIMEOUT_S       -> started   (sends N pattern bytes from a thread of its own)
  sendbg_wait NAME              -> done N | blocked N   (blocked: no progress for TIMEOUT_S)
  tls NAME server CERT KEY       -> tls VERSION | error TEXT   (wraps the socket; handshake)
  tls NAME client CAFILE HOST    -> tls VERSION | error TEXT
  exchange NAME N                -> got TOTAL SHA256   (sends N pattern bytes while reading
                                    what comes back, until N bytes came or 60 s passed)
  udp NAME                       -> port N
  udpsend NAME PORT HEX          -> sent N
  udprecv NAME                   -> data IP PORT HEX | timeout
  quit
"""
import hashlib
import select
import socket
import ssl
import struct
import sys
import threading
import time

TIMEOUT = 10.0
socks = {}
senders = {}


def pattern(n):
    return bytes(i % 251 for i in range(n))


def send_in_background(s, n, timeout, result):
    data = pattern(n)
    s.settimeout(timeout)
    sent = 0
    try:
        while sent < n:
            sent += s.send(data[sent:sent + 65536])
        result.append("done %d" % sent)
    except socket.timeout:
        result.append("blocked %d" % sent)
    except OSError as e:
        result.append("error %d %s" % (sent, e.__class__.__name__))


def out(line):
    sys.stdout.write(line + "\n")
    sys.stdout.flush()


def unescape(text):
    return text.encode().decode("unicode_escape").encode("latin-1")


def drain(s, chunk, delay):
    total, h = 0, hashlib.sha256()
    s.settimeout(TIMEOUT)
    end = "eof"
    while True:
        try:
            b = s.recv(chunk)
        except socket.timeout:
            end = "timeout"
            break
        except ConnectionResetError:
            end = "reset"
            break
        if not b:
            break
        total += len(b)
        h.update(b)
        if delay:
            time.sleep(delay / 1000.0)
    return "%s %d %s" % (end, total, h.hexdigest())


def wrap_tls(s, arg):
    parts = arg.split()
    s.settimeout(TIMEOUT)
    try:
        if parts[0] == "server":
            ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
            ctx.load_cert_chain(parts[1], parts[2])
            t = ctx.wrap_socket(s, server_side=True)
        else:
            ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
            ctx.load_verify_locations(parts[1])
            t = ctx.wrap_socket(s, server_hostname=parts[2])
    except (OSError, ssl.SSLError) as e:
        return None, "error " + str(e).replace("\n", " ")
    return t, "tls " + t.version()


def exchange(s, n):
    data = pattern(n)
    sent, got, h = 0, 0, hashlib.sha256()
    s.setblocking(False)
    deadline = time.time() + 60
    while got < n and time.time() < deadline:
        select.select([s], [s] if sent < n else [], [], 1.0)
        if sent < n:
            try:
                sent += s.send(data[sent:sent + 16384])
            except (ssl.SSLWantReadError, ssl.SSLWantWriteError, BlockingIOError):
                pass
        while True:
            try:
                b = s.recv(65536)
            except (ssl.SSLWantReadError, ssl.SSLWantWriteError, BlockingIOError):
                break
            if not b:
                deadline = 0
                break
            got += len(b)
            h.update(b)
    s.settimeout(TIMEOUT)
    return "got %d %s" % (got, h.hexdigest())


def main():
    for raw in sys.stdin:
        words = raw.rstrip("\n").split(" ", 2)
        cmd = words[0]
        try:
            if cmd == "quit":
                return
            name = words[1] if len(words) > 1 else ""
            arg = words[2] if len(words) > 2 else ""
            if cmd == "listen":
                s = socket.socket()
                s.bind(("127.0.0.1", 0))
                s.listen(int(arg) if arg else 16)
                socks[name] = s
                out("port %d" % s.getsockname()[1])
            elif cmd == "accept":
                l = socks[arg]
                l.settimeout(TIMEOUT)
                c, addr = l.accept()
                socks[name] = c
                out("accepted %s %d" % addr)
            elif cmd == "connect":
                parts = arg.split()
                s = socket.socket()
                if len(parts) > 1:
                    s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, int(parts[1]))
                s.settimeout(TIMEOUT)
                try:
                    s.connect(("127.0.0.1", int(parts[0])))
                except OSError as e:
                    out("error %s" % (e.__class__.__name__))
                    continue
                socks[name] = s
                out("connected")
            elif cmd == "send":
                out("sent %d" % socks[name].send(unescape(arg)))
            elif cmd == "sendhex":
                socks[name].sendall(bytes.fromhex(arg))
                out("sent %d" % (len(arg) // 2))
            elif cmd == "recv":
                s = socks[name]
                s.settimeout(TIMEOUT)
                try:
                    b = s.recv(65536)
                    out("data " + b.hex() if b else "eof")
                except socket.timeout:
                    out("timeout")
                except ConnectionResetError:
                    out("reset")
            elif cmd == "recvn":
                s, want, got = socks[name], int(arg), b""
                s.settimeout(TIMEOUT)
                end = "data"
                while len(got) < want:
                    try:
                        b = s.recv(want - len(got))
                    except socket.timeout:
                        end = "timeout"
                        break
                    except ConnectionResetError:
                        end = "reset"
                        break
                    if not b:
                        end = "eof"
                        break
                    got += b
                out("%s %s" % (end, got.hex()))
            elif cmd == "drain":
                out(drain(socks[name], 65536, 0))
            elif cmd == "slowdrain":
                chunk, delay = arg.split()
                out(drain(socks[name], int(chunk), int(delay)))
            elif cmd == "shut_wr":
                socks[name].shutdown(socket.SHUT_WR)
                out("ok")
            elif cmd == "close":
                socks.pop(name).close()
                out("ok")
            elif cmd == "rst":
                s = socks.pop(name)
                s.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
                s.close()
                out("ok")
            elif cmd == "sendbg":
                n, timeout = arg.split()
                result = []
                t = threading.Thread(target=send_in_background,
                                     args=(socks[name], int(n), float(timeout), result))
                t.start()
                senders[name] = (t, result)
                out("started")
            elif cmd == "sendbg_wait":
                t, result = senders.pop(name)
                t.join(60)
                out(result[0] if result else "still running")
            elif cmd == "tls":
                t, answer = wrap_tls(socks[name], arg)
                if t is not None:
                    socks[name] = t
                out(answer)
            elif cmd == "exchange":
                out(exchange(socks[name], int(arg)))
            elif cmd == "udp":
                s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
                s.bind(("127.0.0.1", 0))
                socks[name] = s
                out("port %d" % s.getsockname()[1])
            elif cmd == "udpsend":
                port, hexdata = arg.split(" ", 1)
                out("sent %d" % socks[name].sendto(bytes.fromhex(hexdata), ("127.0.0.1", int(port))))
            elif cmd == "udprecv":
                s = socks[name]
                s.settimeout(TIMEOUT)
                try:
                    b, addr = s.recvfrom(65536)
                    out("data %s %d %s" % (addr[0], addr[1], b.hex()))
                except socket.timeout:
                    out("timeout")
            else:
                out("unknown " + cmd)
        except Exception as e:  # every command answers, whatever happens
            out("exception %s %s" % (e.__class__.__name__, e))


if __name__ == "__main__":
    main()

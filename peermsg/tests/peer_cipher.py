#!/usr/bin/env python3
"""A second reading of the peer cipher, written from its description with bit lists rather than
integers. The DES tables come from des_tables.h (checked against OpenSSL by the C++ tests).
Arguments: KEYHEX:DATAHEX ...; prints each enciphered buffer in hex, one per line."""
import os
import re
import sys

HERE = os.path.dirname(os.path.abspath(__file__))


def tables():
    text = open(os.path.join(HERE, "..", "des_tables.h")).read()
    def numbers(name):
        body = re.search(r"\b" + name + r"\b[^=]*=\s*(\{.*?\});", text, re.S).group(1)
        return [int(n) for n in re.findall(r"\d+", body)]
    s = numbers("kS")
    boxes = [[s[b * 64 + r * 16:b * 64 + r * 16 + 16] for r in range(4)] for b in range(8)]
    return numbers("kIP"), numbers("kE"), numbers("kP"), numbers("kPC2"), numbers("kShifts"), boxes


IP, E, P, PC2, SHIFTS, S = tables()


def bits(data):
    """Bit n (from 1) is bit (n-1) % 8, from the least significant end, of byte (n-1) // 8."""
    return [(data[(n - 1) // 8] >> ((n - 1) % 8)) & 1 for n in range(1, 8 * len(data) + 1)]


def unbits(b):
    out = bytearray(len(b) // 8)
    for i, v in enumerate(b):
        out[i // 8] |= v << (i % 8)
    return bytes(out)


def key_text(key):
    k = key[:24].rstrip(b" ")
    if not k:
        return b" " * 24
    while len(k) < 24:
        k = (k + k)[:24]
    return k


def round_keys(key):
    k = key_text(key)
    keys = []
    groups = [range(0, 5), range(5, 10), range(10, 16)]
    for third in range(3):
        kb = bits(k[8 * third:8 * third + 8])
        # entry 28 -> bit 1 ... entry 1 -> bit 28; entries 56..29 likewise
        c = [kb[IP[27 - i] - 1] for i in range(28)]
        d = [kb[IP[55 - i] - 1] for i in range(28)]
        for r in groups[third]:
            s = SHIFTS[r]
            c = c[s:] + c[:s]   # toward bit 1
            d = d[s:] + d[:s]
            joined = c + d
            joined[31] = 0      # bit 32
            keys.append([joined[p - 1] for p in PC2])
    return keys


def table():
    t = [0] * 512
    for row in range(4):
        for col in range(16):
            t[4 * col + row] = S[0][row][col]
    t[3] = 5
    parts = []
    for box in S[1:]:
        parts.append(",".join(str(box[row][col]) for col in range(16) for row in range(4)))
    text = ">".join(parts)
    for i in range(448):
        t[64 + i] = ord(text[i])
    return t


TABLE = table()


def f(r, k):
    x = [r[p - 1] ^ kk for p, kk in zip(E, k)]
    out = []
    for k8 in range(8):
        g = x[6 * k8:6 * k8 + 6]       # g[0] is the group's first bit, the number's lowest
        row = 2 * g[5] + g[0]
        col = g[1] + 2 * g[2] + 4 * g[3] + 8 * g[4]
        out.append(TABLE[64 * k8 + 4 * col + row])
    four = bytes([(16 * out[1] + out[0]) % 256, (16 * out[3] + out[2]) % 256,
                  (16 * out[5] + out[4]) % 256, (16 * out[7] + out[6]) % 256])
    fb = bits(four)
    return [fb[p - 1] for p in P]


def block(data, keys):
    b = bits(data)
    left, right = b[:32], b[32:]
    for k in keys:
        left = [a ^ c for a, c in zip(left, f(right, k))]
        left, right = right, left
    return unbits(right + left)


def encipher(key, data):
    keys = round_keys(key)
    buf = bytearray(data)
    n = len(buf)
    if n < 8:
        return bytes(buf)
    start = 0
    while start + 8 <= n:
        buf[start:start + 8] = block(bytes(buf[start:start + 8]), keys)
        start += 8
    buf[n - 8:] = block(bytes(buf[n - 8:]), keys)
    return bytes(buf)


for arg in sys.argv[1:]:
    key, data = arg.split(":")
    print(encipher(bytes.fromhex(key), bytes.fromhex(data)).hex())

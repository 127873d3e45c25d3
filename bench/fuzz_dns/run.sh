#!/usr/bin/env bash
# Builds the DNS answer reader's libFuzzer entry with clang (AddressSanitizer and
# UndefinedBehaviorSanitizer on) and runs it for SECONDS (default 600) on JOBS workers from a
# few seed answers. Prints libFuzzer's closing lines; a crash leaves its input in WORK.
#   bench/fuzz_dns/run.sh [SECONDS] [JOBS] [BUILD_DIR]
set -euo pipefail
seconds=${1:-600}
jobs=${2:-1}
src=$(cd "$(dirname "$0")/../.." && pwd)
build=${3:-$src/build/fuzz}
. "$src/bench/fuzz_common.sh"
fuzz_build fuzz_dns
# Seeds: an MX answer with compression and glue, a CNAME chain, a null MX, an SOA-only answer.
/usr/bin/python3 - "$work/corpus" <<'PY'
import struct, sys
def name(n):
    return b''.join(bytes([len(l)]) + l.encode() for l in n.split('.') if l) + b'\0'
def rr(owner, t, data, ttl=300):
    return owner + struct.pack('>HHIH', t, 1, ttl, len(data)) + data
q = name('example.com') + struct.pack('>HH', 15, 1)
ptr = b'\xc0\x0c'
seeds = {
  'mx': (2, 0, 1, rr(ptr, 15, struct.pack('>H', 10) + name('mx1') [:-1] + ptr) +
                  rr(ptr, 15, struct.pack('>H', 20) + name('mx2.example.com')) +
                  rr(b'\xc0\x2b', 1, bytes([127, 0, 0, 1]))),
  'cname': (2, 0, 0, rr(ptr, 5, name('real.test')) + rr(name('real.test'), 15, b'\0\x05' + name('mx.real.test'))),
  'nullmx': (1, 0, 0, rr(ptr, 15, b'\0\0\0')),
  'soa': (0, 1, 0, rr(ptr, 6, name('ns.example.com') + name('host.example.com') + struct.pack('>5I', 1, 2, 3, 4, 5))),
}
for k, (an, ns, ar, body) in seeds.items():
    msg = struct.pack('>6H', 0x1234, 0x8180, 1, an, ns, ar) + q + body
    open(f'{sys.argv[1]}/{k}', 'wb').write(msg)
PY
fuzz_run fuzz_dns 4096

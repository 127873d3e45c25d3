#!/usr/bin/env bash
# Builds the peer protocol's packet-entry libFuzzer entry with clang (AddressSanitizer and
# UndefinedBehaviorSanitizer on) and runs it for SECONDS (default 600) on JOBS workers from seed
# packets of each type. Prints libFuzzer's closing lines; a crash leaves its input in WORK.
#   bench/fuzz_peer/run.sh [SECONDS] [JOBS] [BUILD_DIR]
set -euo pipefail
seconds=${1:-600}
jobs=${2:-1}
src=$(cd "$(dirname "$0")/../.." && pwd)
build=${3:-$src/build/fuzz}
. "$src/bench/fuzz_common.sh"
fuzz_build fuzz_peer
# Seeds: two selector bytes (type, enciphered/length), then a packet: an announcement with three
# services, a data packet with a payload, an acknowledge packet with three records.
/usr/bin/python3 - "$work/corpus" <<'PY'
import struct, sys
def info(t, n): return struct.pack('<4i', 12, t, n, 0) + b' ' * 8
netid = struct.pack('<IIiHH', 5, 35, 1, 2376, 2326)
body = b'A,B,C,' + b'PEER' + b'a peer'
ann = info(1, 68 + len(body)) + netid + struct.pack('<6hi', 79, 82, 69, 74, 83, 88, 0) + b' ' * 12 + body
names = b'SELF' + b'S' + b'payload bytes' + b'PEER'
data = info(10, 108 + len(names)) + netid + struct.pack('<6hi2h', 109, 112, 113, 113, 114, 126, 7, 127, 130) \
    + struct.pack('<9i', 0, 1, 0, 1, 1, 0, 0, 0, -1) + b' ' * 12 + names
recs = b''.join(struct.pack('<Bii', 2, a, b) for a, b in ((1, 3), (5, 5), (9, 12)))
ack = info(20, 60 + len(recs)) + netid + struct.pack('<2hi', 61, 60 + len(recs), -1) + b' ' * 12 + recs
for name, sel, p in (('ann', 0, ann), ('data', 3, data), ('ack', 4, ack)):
    open(f'{sys.argv[1]}/{name}', 'wb').write(bytes([sel, 1]) + p)
PY
fuzz_run fuzz_peer 17000

#!/usr/bin/env bash
# Builds the message parser's libFuzzer entry with clang (AddressSanitizer and
# UndefinedBehaviorSanitizer on) and runs it for SECONDS (default 600) on JOBS workers from a
# corpus of seed messages. Prints libFuzzer's closing lines; a crash leaves its input in WORK.
#   bench/fuzz_mime/run.sh [SECONDS] [JOBS] [BUILD_DIR]
set -euo pipefail
seconds=${1:-600}
jobs=${2:-1}
src=$(cd "$(dirname "$0")/../.." && pwd)
build=${3:-$src/build/fuzz}
. "$src/bench/fuzz_common.sh"
fuzz_build fuzz_mime
# Seeds: the parser test's corpus made by Python's email package, behind an options byte.
/usr/bin/python3 "$src/mailclient/tests/mime_corpus.py" "$work/made" 20 >/dev/null
/usr/bin/python3 - "$work/made" "$work/corpus" <<'PY'
import os, sys
for i, name in enumerate(sorted(f for f in os.listdir(sys.argv[1]) if f.endswith('.eml'))):
    data = open(os.path.join(sys.argv[1], name), 'rb').read()
    open(os.path.join(sys.argv[2], name), 'wb').write(bytes([i % 32]) + data)
PY
fuzz_run fuzz_mime 65536

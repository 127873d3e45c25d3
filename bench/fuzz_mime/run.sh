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
command -v clang++ >/dev/null || { echo "clang++ is missing (apt-get install clang)" >&2; exit 1; }
cmake -S "$src" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang \
  -DCMAKE_CXX_COMPILER=clang++ -DMS_SANITIZE=ON -DMS_TESTS=OFF -DMS_BENCH=ON -DMS_FUZZ=ON \
  -DCMAKE_CXX_FLAGS="-fsanitize=fuzzer-no-link" >/dev/null
cmake --build "$build" --target fuzz_mime -j4 >/dev/null
work=$(mktemp -d /var/tmp/fuzz-mime.XXXXXX)
mkdir -p "$work/corpus"
# Seeds: the parser test's corpus made by Python's email package, behind an options byte.
/usr/bin/python3 "$src/mailclient/tests/mime_corpus.py" "$work/made" 20 >/dev/null
/usr/bin/python3 - "$work/made" "$work/corpus" <<'PY'
import os, sys
for i, name in enumerate(sorted(f for f in os.listdir(sys.argv[1]) if f.endswith('.eml'))):
    data = open(os.path.join(sys.argv[1], name), 'rb').read()
    open(os.path.join(sys.argv[2], name), 'wb').write(bytes([i % 32]) + data)
PY
echo "fuzzing for ${seconds}s on $jobs job(s); work folder $work" >&2
cd "$work"
status=0
"$build/bench/fuzz_mime/fuzz_mime" -max_total_time="$seconds" -max_len=65536 -jobs="$jobs" \
  -workers="$jobs" -print_final_stats=1 corpus >fuzz.log 2>&1 || status=$?
logs=$(ls fuzz-*.log 2>/dev/null || echo fuzz.log)
# shellcheck disable=SC2086
grep -hE '^(Done|stat::|==[0-9]+==ERROR|SUMMARY)' $logs || tail -n 20 fuzz.log
if ls crash-* leak-* timeout-* oom-* >/dev/null 2>&1; then
  echo "findings kept in $work" >&2
  exit 1
fi
cd / && rm -rf "$work"
exit "$status"

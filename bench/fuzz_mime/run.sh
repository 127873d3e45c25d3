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
fuzz_run fuzz_mime 65536

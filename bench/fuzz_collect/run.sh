#!/usr/bin/env bash
# Builds collection's libFuzzer entry with clang (AddressSanitizer and UndefinedBehaviorSanitizer
# on) and runs it for SECONDS (default 600) on JOBS workers from the kept corpus of provider
# sessions. Prints libFuzzer's closing lines; a crash leaves its input in WORK.
#   bench/fuzz_collect/run.sh [SECONDS] [JOBS] [BUILD_DIR]
set -euo pipefail
seconds=${1:-600}
jobs=${2:-1}
src=$(cd "$(dirname "$0")/../.." && pwd)
build=${3:-$src/build/fuzz}
. "$src/bench/fuzz_common.sh"
fuzz_build fuzz_collect
fuzz_run fuzz_collect 65536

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
fuzz_run fuzz_dns 4096

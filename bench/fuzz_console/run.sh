#!/usr/bin/env bash
# Builds the console's front checks' libFuzzer entry with clang (AddressSanitizer and
# UndefinedBehaviorSanitizer on) and runs it for SECONDS (default 600) on JOBS workers from a few
# seeds. Prints libFuzzer's closing lines; a crash leaves its input in WORK.
#   bench/fuzz_console/run.sh [SECONDS] [JOBS] [BUILD_DIR]
set -euo pipefail
seconds=${1:-600}
jobs=${2:-1}
src=$(cd "$(dirname "$0")/../.." && pwd)
build=${3:-$src/build/fuzz}
. "$src/bench/fuzz_common.sh"
fuzz_build fuzz_console
printf '\x00POST\n/api/input\n\n127.0.0.1:8181\nhttp://127.0.0.1:8181\n=\napplication/json; charset=utf-8\n1\nsame-origin\nx=1; ms8181=abc' >"$work/corpus/gate"
printf '\x00GET\n/\naaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa\nlocalhost:8181\n\n\n\n\n\n' >"$work/corpus/token"
printf '\x01{"window":1,"feq":2,"event":"accepted","value":"Bob","param":0}' >"$work/corpus/input"
printf '\x01{"window":1,"feq":0,"event":"moved","pos":[5,5,300,200]}' >"$work/corpus/moved"
printf '\x02{"id":3,"answer":1}' >"$work/corpus/answer"
printf '\x03{"button":"right"}' >"$work/corpus/tray"
fuzz_run fuzz_console 4096

#!/usr/bin/env bash
# Our SMTP server against Postfix, both fed by Postfix's smtp-source in the same invocation:
# SESSIONS parallel sessions sending MESSAGES messages of SIZE bytes to one local mailbox.
# Each round also times the fsync ceiling of the same file system (bench/mailstore: 8 writers,
# each message written, fsync'd, renamed and its folder fsync'd on its own).
# Prints messages per second of each, per round and as medians, and the ratios.
#   bench/smtp/run.sh BUILD_DIR [SESSIONS] [MESSAGES] [SIZE] [ROUNDS]
# With BEFORE=OTHER_BUILD_DIR, each round also runs the server of that build (an earlier commit)
# just before ours, so that both meet the same load, and its figures are printed beside ours.
set -euo pipefail
build=$1
sessions=${2:-20}
messages=${3:-5000}
size=${4:-4096}
rounds=${5:-3}
here=$(cd "$(dirname "$0")" && pwd)
bench=$build/bench/smtp/smtp_bench
ceiling_bench=$build/bench/mailstore/fsync_ceiling
ref=$here/postfix_ref.sh
work=$(mktemp -d /var/tmp/smtp-bench.XXXXXX)
chmod 755 "$work"  # the reference's own users (postfix) must reach its folders
trap 'for d in "$work"/pf*; do [ -d "$d" ] && "$ref" stop "$d"; done; rm -rf "$work"' EXIT

free_port() {
  python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}
now() { date +%s.%N; }

echo "$(nproc) cores; load average at start: $(cut -d' ' -f1-3 /proc/loadavg)"
ours=()
before=()
ceiling=()
pf_accept=()
pf_deliver=()
rate() { sed -E 's/.* = ([0-9.]+) msg\/s.*/\1/' <<<"$1"; }
for r in $(seq 1 "$rounds"); do
  if [ -n "${BEFORE:-}" ]; then
    mkdir "$work/before$r"
    line=$("$BEFORE/bench/smtp/smtp_bench" "$work/before$r" "$sessions" "$messages" "$size" 2>/dev/null)
    echo "round $r before: $line"
    before+=("$(rate "$line")")
    rm -rf "$work/before$r"
  fi
  mkdir "$work/ours$r"
  line=$("$bench" "$work/ours$r" "$sessions" "$messages" "$size" 2>/dev/null)
  echo "round $r $line"
  ours+=("$(rate "$line")")
  rm -rf "$work/ours$r"

  port=$(free_port)
  pf=$work/pf$r
  "$ref" start "$pf" "$port"
  for _ in $(seq 1 100); do
    (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && break
    sleep 0.1
  done
  t0=$(now)
  smtp-source -s "$sessions" -m "$messages" -l "$size" -f a@x.example -t box@bench.example \
    "127.0.0.1:$port"
  t1=$(now)
  delivered=0
  for _ in $(seq 1 1200); do
    delivered=$("$ref" count "$pf")
    [ "$delivered" -ge "$messages" ] && break
    sleep 0.1
  done
  t2=$(now)
  "$ref" stop "$pf"
  a=$(python3 -c "print(round($messages / ($t1 - $t0), 1))")
  d=$(python3 -c "print(round($messages / ($t2 - $t0), 1))")
  echo "round $r postfix: $delivered delivered of $messages; accepted $a msg/s, delivered $d msg/s"
  pf_accept+=("$a")
  pf_deliver+=("$d")
  rm -rf "$pf"

  line=$("$ceiling_bench" "$work/ceiling$r" 8 "$messages" "$size")
  echo "round $r $line"
  ceiling+=("$(rate "$line")")
done

median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
mo=$(median "${ours[@]}")
ma=$(median "${pf_accept[@]}")
md=$(median "${pf_deliver[@]}")
mc=$(median "${ceiling[@]}")
echo "median: ours $mo msg/s; postfix accepted $ma msg/s, delivered $md msg/s; ceiling $mc msg/s"
python3 -c "print('ratio ours/postfix: %.2f (against accepted), %.2f (against delivered)' % ($mo / $ma, $mo / $md))"
python3 -c "print('ours/ceiling: %.2f' % ($mo / $mc))"
if [ -n "${BEFORE:-}" ]; then
  mb=$(median "${before[@]}")
  echo "before: median $mb msg/s; before/ceiling: $(python3 -c "print('%.2f' % ($mb / $mc))")"
  python3 -c "print('ours/before per round: ' + ' '.join('%.2f' % (o / b) for o, b in zip([${ours[*]/%/,}], [${before[*]/%/,}])))"
fi
echo "load average at end: $(cut -d' ' -f1-3 /proc/loadavg)"

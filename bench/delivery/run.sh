#!/usr/bin/env bash
# Outgoing delivery against Postfix in the same invocation, inside a network namespace of its
# own: MESSAGES messages of SIZE bytes to DOMAINS domains, handed to each side by smtp-source
# (one session per domain at once) and delivered by our server (MX look-ups through dnsmasq, 20
# workers, sending as the messages arrive: immediate sending, its default) and by Postfix relaying
# the same load (20 connections), both to one smtp-sink on 127.0.0.2:25. HOLD=1 holds our
# messages until all are in, then starts one send run (to time the send run alone). Each side is timed from the first
# message handed over to its empty queue; prints messages per second, peak memory and the ratio,
# per round and as medians. With BEFORE=OTHER_BUILD_DIR, each round also runs that build's server
# (an earlier commit), just before ours, and its figures and ratio are printed beside ours.
#   bench/delivery/run.sh BUILD_DIR [MESSAGES] [DOMAINS] [SIZE] [ROUNDS]
# BUILD_DIR holds app/mailserver (a release build: cmake -DCMAKE_BUILD_TYPE=Release). Needs root
# (Postfix's own users) and the packages dnsmasq and postfix.
set -euo pipefail
if [ "${DELIVERY_BENCH_NETNS:-}" != 1 ]; then
  exec env DELIVERY_BENCH_NETNS=1 unshare -n "$0" "$@"
fi
build=$(cd "$1" && pwd)
messages=${2:-5000}
domains=${3:-50}
size=${4:-4096}
rounds=${5:-3}
here=$(cd "$(dirname "$0")" && pwd)
ref=$here/../smtp/postfix_ref.sh
server=$build/app/mailserver
work=$(mktemp -d /var/tmp/delivery-bench.XXXXXX)
chmod 755 "$work"
pids=()
cleanup() {
  for d in "$work"/pf*; do [ -d "$d" ] && "$ref" stop "$d"; done
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
now() { date +%s.%N; }
free_port() {
  python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}
wait_for() {  # wait_for SECONDS COMMAND...: until the command succeeds
  local deadline=$(($(date +%s) + $1))
  shift
  until "$@"; do
    [ "$(date +%s)" -lt "$deadline" ] || { echo "timed out: $*" >&2; return 1; }
    sleep 0.05
  done
}

ip link set lo up
dns=(--keep-in-foreground --conf-file=/dev/null --no-resolv --no-hosts --local=/bench/
  --listen-address=127.0.0.53 --bind-interfaces --port=53 --pid-file= --user=root --group=root)
for n in $(seq 1 "$domains"); do
  dns+=(--mx-host="d$n.bench,mx.d$n.bench,10" --host-record="mx.d$n.bench,127.0.0.2")
done
dnsmasq "${dns[@]}" 2>/dev/null &
pids+=($!)
smtp-sink -u nobody 127.0.0.2:25 1024 &
pids+=($!)
wait_for 10 bash -c '(exec 3<>/dev/tcp/127.0.0.2/25) 2>/dev/null'

inject() {  # inject PORT: MESSAGES messages, split over the domains, one session per domain
  local per=$((messages / domains)) n feeders=()
  for n in $(seq 1 "$domains"); do
    smtp-source -s 1 -m "$per" -l "$size" -f a@x.example -t "box@d$n.bench" "127.0.0.1:$1" &
    feeders+=($!)
  done
  for n in "${feeders[@]}"; do wait "$n" || echo "smtp-source failed" >&2; done
}

run_ours() {  # run_ours DIR [SERVER]: prints "msg/s peak_kB"
  local dir=$1 data=$1/Data immediate=1 server=${2:-$server}
  [ -n "${HOLD:-}" ] && immediate=0
  mkdir -p "$data"
  cat >"$data/Options.xml" <<XML
<?xml version="1.0"?>
<group><data>
<smtpserverip>127.0.0.1</smtpserverip><popserverip>127.0.0.1</popserverip>
<postmastername>Postmaster</postmastername><postmasteremail>postmaster@x.example</postmasteremail>
<connectiontype>1</connectiontype><sendtype>2</sendtype><collecttype>1</collecttype>
<sendallowimmediate>$immediate</sendallowimmediate><sendmaxthreads>20</sendmaxthreads>
<sendhelo>bench.example</sendhelo><tipsdisabled>1</tipsdisabled><wizarddontload>1</wizarddontload>
<portadminallow>127.0.0.1</portadminallow><portadminpassword>bench-pw</portadminpassword>${LOGROWS:+<logsmaxnumberofrows>$LOGROWS</logsmaxnumberofrows>}
</data></group>
XML
  printf '<?xml version="1.0"?>\n<queue><item><dnsserver>127.0.0.53</dnsserver></item></queue>\n' \
    >"$data/DNSServers.xml"
  printf '<?xml version="1.0"?>\n<queue><item><allowstr>Allow Relaying</allowstr><startipstr>127.0.0.1</startipstr><endipstr>127.0.0.1</endipstr></item></queue>\n' \
    >"$data/IpRulesSMTP.xml"
  (cd "$dir" && exec "$server" /noconsole /smtpport=0 /popport=0 "/data=$data" >"$dir/out" 2>&1) &
  local pid=$!
  wait_for 30 grep -q 'SMTP server listening' "$dir/out"
  local port
  port=$(sed -nE 's/.*SMTP server listening on 127\.0\.0\.1:([0-9]+).*/\1/p' "$dir/out")
  local t0 t1
  t0=$(now)
  inject "$port"
  local t_in
  t_in=$(now)
  [ -n "${HOLD:-}" ] && python3 - "$port" <<'PY'
import socket, sys
s = socket.create_connection(("127.0.0.1", int(sys.argv[1])), timeout=10)
f = s.makefile("rb")
f.readline()
s.sendall(b"ADMIN bench-pw SENDNOW\r\n")
assert f.readline().startswith(b"200"), "SENDNOW refused"
PY
  wait_for 1200 bash -c "[ -z \"\$(ls '$data/OutBox')\" ]"
  t1=$(now)
  local peak
  peak=$(awk '/VmHWM/ { print $2 }' "/proc/$pid/status")
  kill -TERM "$pid"
  wait "$pid" || true
  python3 -c "print('ours: taken in %.2f s, sent in %.2f s' % ($t_in - $t0, $t1 - $t_in))" >&2
  python3 -c "print(round($messages / ($t1 - $t0), 1), $peak)"
}

run_postfix() {  # run_postfix DIR: prints "msg/s peak_kB"
  local pf=$1 port
  port=$(free_port)
  RELAYHOST='[127.0.0.2]:25' "$ref" start "$pf" "$port" >/dev/null
  wait_for 30 bash -c "(exec 3<>/dev/tcp/127.0.0.1/$port) 2>/dev/null"
  local t0 t1 peak=0 rss
  t0=$(now)
  inject "$port" &
  local feeder=$!
  sleep 0.2
  until ! kill -0 "$feeder" 2>/dev/null && [ "$("$ref" queued "$pf")" -eq 0 ]; do
    # Postfix's memory is that of all its processes at once: sampled.
    rss=$(ps -o rss= -u postfix | awk '{ s += $1 } END { print s + 0 }')
    [ "$rss" -gt "$peak" ] && peak=$rss
    sleep 0.05
  done
  t1=$(now)
  "$ref" stop "$pf"
  python3 -c "print(round($messages / ($t1 - $t0), 1), $peak)"
}

ours=()
theirs=()
befores=()
for r in $(seq 1 "$rounds"); do
  if [ -n "${BEFORE:-}" ]; then
    read -r b bm < <(run_ours "$work/before$r" "$(cd "$BEFORE" && pwd)/app/mailserver")
    rm -rf "$work/before$r"
    echo "round $r: before $b msg/s (peak $bm kB)"
    befores+=("$b")
  fi
  read -r o om < <(run_ours "$work/ours$r")
  rm -rf "$work/ours$r"
  read -r p pm < <(run_postfix "$work/pf$r")
  rm -rf "$work/pf$r"
  echo "round $r: ours $o msg/s (peak $om kB), postfix $p msg/s (peak $pm kB, sampled)"
  ours+=("$o")
  theirs+=("$p")
done
median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
mo=$(median "${ours[@]}")
mp=$(median "${theirs[@]}")
echo "median: ours $mo msg/s, postfix $mp msg/s"
python3 -c "print('ratio ours/postfix: %.2f' % ($mo / $mp))"
if [ -n "${BEFORE:-}" ]; then
  mb=$(median "${befores[@]}")
  echo "median: before $mb msg/s"
  python3 -c "print('ratio before/postfix: %.2f, ours/before: %.2f' % ($mb / $mp, $mo / $mb))"
fi

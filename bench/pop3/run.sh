#!/usr/bin/env bash
# Our POP3 server against Dovecot's, both driven by the same client (pop3_bench client) in the
# same invocation: MAILBOXES sessions at once, each fetching and deleting its share of MESSAGES
# messages of SIZE bytes, then QUIT. Prints messages per second and peak memory of each, per
# round and as medians, and their ratios.
#   bench/pop3/run.sh BUILD_DIR [MAILBOXES] [MESSAGES] [SIZE] [ROUNDS]
# PIPELINE=N sends the commands of N messages at once (default 1: each command waits for its
# reply, request-response, as most mail programs do).
# With BEFORE=OTHER_BUILD_DIR, each round also runs the server of that build (an earlier commit)
# just before ours, so that both meet the same load, and its figures are printed beside ours.
# BUSY=1: a client process a session (MAILBOXES defaults to the cores), each parsing every reply
# in full, so that the clients take the cores the server would use. BUSY=python: the same with
# each session the Python client busy_client.py, which takes far more of the cores. CORES=LIST (taskset's form,
# say 0-3) holds each server and its clients to those cores. The server's CPU time a message
# (all of its processes, those ended included) is reported with each figure.
set -euo pipefail
build=$1
boxes_default=10
[ -n "${BUSY:-}" ] && boxes_default=$(nproc)
export BUSY_CLIENT
BUSY_CLIENT=$(cd "$(dirname "$0")" && pwd)/busy_client.py
boxes=${2:-$boxes_default}
messages=${3:-5000}
size=${4:-4096}
rounds=${5:-3}
bench=$build/bench/pop3/pop3_bench
pipeline=${PIPELINE:-1}
work=$(mktemp -d /var/tmp/pop3-bench.XXXXXX)
chmod 755 "$work"
dovecot_pid=
trap '[ -n "$dovecot_pid" ] && kill "$dovecot_pid" 2>/dev/null; rm -rf "$work"' EXIT

free_port() {
  python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}
wait_port() {
  for _ in $(seq 1 200); do
    (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null && return 0
    sleep 0.05
  done
  echo "nothing listens on $1" >&2
  return 1
}
field() { sed -E "s/.*$1 ([0-9.]+).*/\1/" <<<"$2"; }
# pin COMMAND...: the command, held to CORES when given.
pin() { if [ -n "${CORES:-}" ]; then taskset -c "$CORES" "$@"; else "$@"; fi; }

# Dovecot as packaged (a process per login and per session), in a folder of its own, listening
# on 127.0.0.1 only, running as an unprivileged user (nobody when started as root).
dovecot_start() {
  local dir=$1 port=$2 user group
  if [ "$(id -u)" = 0 ]; then user=nobody; group=$(id -gn nobody); else user=$(id -un); group=$(id -gn); fi
  mkdir -p "$dir/run" "$dir/state"
  : >"$dir/passwd"
  for b in $(seq 0 $((boxes - 1))); do echo "box$b:{PLAIN}pw" >>"$dir/passwd"; done
  cat >"$dir/dovecot.conf" <<CONF
base_dir = $dir/run
state_dir = $dir/state
log_path = $dir/dovecot.log
protocols = pop3
listen = 127.0.0.1
ssl = no
disable_plaintext_auth = no
auth_mechanisms = plain
default_internal_user = $user
default_internal_group = $group
default_login_user = $user
passdb {
  driver = passwd-file
  args = scheme=PLAIN $dir/passwd
}
userdb {
  driver = static
  args = uid=$user gid=$group home=$dir/home/%u
}
mail_location = maildir:~/Maildir
service anvil {
  chroot =
}
service pop3-login {
  chroot =
  inet_listener pop3 {
    address = 127.0.0.1
    port = $port
  }
}
CONF
  if [ "$(id -u)" = 0 ]; then
    chown -R "$user:$group" "$dir"
    pin setpriv --reuid="$user" --regid="$group" --clear-groups dovecot -c "$dir/dovecot.conf"
  else
    pin dovecot -c "$dir/dovecot.conf"
  fi
  for _ in $(seq 1 100); do [ -s "$dir/run/master.pid" ] && break; sleep 0.05; done
  dovecot_pid=$(cat "$dir/run/master.pid")
}

# ours BENCH NAME ROUND: one run of our server built as BENCH; prints its line.
ours() {
  local server=$1 name=$2 r=$3 d=$work/$2$3 port srv_pid ready line left
  "$server" prepare-ours "$d" "$boxes" "$messages" "$size"
  port=$(free_port)
  # The server's own pid is wanted (its CPU time is read from it): exec, which a shell
  # function such as pin cannot be.
  coproc SRV { if [ -n "${CORES:-}" ]; then exec taskset -c "$CORES" "$server" serve "$d" "$port" "$boxes"; else exec "$server" serve "$d" "$port" "$boxes"; fi; }
  srv_pid=$SRV_PID
  read -r ready <&"${SRV[0]}"
  [ "$ready" = ready ] || { echo "our server did not start" >&2; exit 1; }
  line=$(pin "$bench" client "$port" "$boxes" "$messages" "$srv_pid" "$pipeline") || true
  exec {SRV[1]}>&-
  wait "$srv_pid" || true
  left=$(find "$d/MailBoxes" -name 'File*.eml' | wc -l)
  echo "round $r $name: $line; $left files left" >&2
  rm -rf "$d"
  echo "$line"
}

ours_rate=() ours_mem=() ours_cpu=() dc_rate=() dc_mem=() dc_cpu=() before_rate=() before_mem=()
before_cpu=()
for r in $(seq 1 "$rounds"); do
  if [ -n "${BEFORE:-}" ]; then
    line=$(ours "$BEFORE/bench/pop3/pop3_bench" before "$r")
    before_rate+=("$(field '=' "$line")")
    before_mem+=("$(field 'peak pss' "$line")")
    before_cpu+=("$(field 'server cpu' "$line")")
  fi
  line=$(ours "$bench" ours "$r")
  ours_rate+=("$(field '=' "$line")")
  ours_mem+=("$(field 'peak pss' "$line")")
  ours_cpu+=("$(field 'server cpu' "$line")")

  d=$work/dovecot$r
  mkdir -p "$d"
  "$bench" prepare-maildir "$d/home" "$boxes" "$messages" "$size"
  port=$(free_port)
  dovecot_start "$d" "$port"
  wait_port "$port"
  line=$(pin "$bench" client "$port" "$boxes" "$messages" "$dovecot_pid" "$pipeline") ||
    tail -5 "$d/dovecot.log" >&2
  kill "$dovecot_pid"
  for _ in $(seq 1 100); do kill -0 "$dovecot_pid" 2>/dev/null || break; sleep 0.05; done
  dovecot_pid=
  left=$(find "$d/home" -path '*/cur/*' -type f | wc -l)
  echo "round $r dovecot: $line; $left files left"
  dc_rate+=("$(field '=' "$line")")
  dc_mem+=("$(field 'peak pss' "$line")")
  dc_cpu+=("$(field 'server cpu' "$line")")
  rm -rf "$d"
done

median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
md=$(median "${dc_rate[@]}") pd=$(median "${dc_mem[@]}") cd=$(median "${dc_cpu[@]}")
echo "median: dovecot $md msg/s, peak $pd KiB, server cpu $cd ms/msg"
# report NAME RATES... -- MEMS... -- CPUS...: the medians of one server of ours and their ratios
# to Dovecot.
# Each round runs all back to back: the median of the rounds' own ratios is steadier on a busy
# machine than the ratio of the medians.
report() {
  local name=$1 rates=() mems=() cpus=() pairs=() i m p c
  shift
  while [ "$1" != -- ]; do rates+=("$1"); shift; done
  shift
  while [ "$1" != -- ]; do mems+=("$1"); shift; done
  shift
  cpus=("$@")
  m=$(median "${rates[@]}") p=$(median "${mems[@]}") c=$(median "${cpus[@]}")
  echo "median: $name $m msg/s, peak $p KiB, server cpu $c ms/msg"
  python3 -c "print('ratio $name/dovecot: %.2f in messages per second, %.2f in peak memory, %.2f in server cpu a message' % ($m / $md, $p / $pd, $c / $cd if $cd > 0 else 0))"
  for i in "${!rates[@]}"; do pairs+=("$(python3 -c "print(${rates[$i]} / ${dc_rate[$i]})")"); done
  python3 -c "print('$name: median of the rounds\' ratios: %.2f' % $(median "${pairs[@]}"))"
}
[ -n "${BEFORE:-}" ] && report before "${before_rate[@]}" -- "${before_mem[@]}" -- "${before_cpu[@]}"
report ours "${ours_rate[@]}" -- "${ours_mem[@]}" -- "${ours_cpu[@]}"

#!/usr/bin/env bash
# Collection against fetchmail in the same invocation: MESSAGES messages of SIZE bytes in each of
# two maildirs of one Dovecot (its own configuration, on a free loopback port), collected and
# deleted by our collector into a data folder of its own, and by fetchmail with an MDA that
# writes each message to a file of its own and fsyncs it. Each side is timed from the start of
# its run to its end; prints messages per second and the ratio, per round and as medians.
#   bench/collect/run.sh BUILD_DIR [MESSAGES] [SIZE] [ROUNDS]
# BUILD_DIR holds bench/collect/collect_bench (-DMS_BENCH=ON -DCMAKE_BUILD_TYPE=Release). Needs
# the packages dovecot-pop3d and fetchmail.
set -euo pipefail
build=$(cd "$1" && pwd)
messages=${2:-5000}
size=${3:-4096}
rounds=${4:-1}
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d /var/tmp/collect-bench.XXXXXX)
chmod 755 "$work"
dovecot_pid=
cleanup() {
  [ -n "$dovecot_pid" ] && kill "$dovecot_pid" 2>/dev/null && wait "$dovecot_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
uid=$(id -u); gid=$(id -g)
[ "$uid" = 0 ] && { uid=65534; gid=65534; }
printf 'ours:{PLAIN}pw\ntheirs:{PLAIN}pw\n' >"$work/passwd"
cat >"$work/dovecot.conf" <<CONF
base_dir = $work/run
state_dir = $work/state
log_path = $work/log
protocols = pop3
listen = 127.0.0.1
ssl = no
disable_plaintext_auth = no
auth_mechanisms = plain
first_valid_uid = 0
passdb {
  driver = passwd-file
  args = scheme=PLAIN username_format=%u $work/passwd
}
userdb {
  driver = static
  args = uid=$uid gid=$gid home=$work/home/%u
}
mail_location = maildir:~/Maildir
service pop3-login {
  inet_listener pop3 {
    address = 127.0.0.1
    port = $port
  }
}
CONF
fill() {  # fill USER: MESSAGES messages of SIZE bytes in the user's maildir
  python3 - "$work/home/$1/Maildir" "$messages" "$size" <<'PY'
import os, sys
root, n, size = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
for d in ("cur", "new", "tmp"):
    os.makedirs(os.path.join(root, d), exist_ok=True)
line = b"0123456789 abcdefghijklmnopqrstuvwxyz ABCDEFGHIJKLMNOPQRSTUVWXYZ 0123456789\r\n"
for i in range(n):
    head = b"From: s@remote.example\r\nTo: alpha@bench.example\r\nSubject: m%d\r\n\r\n" % i
    body = (line * (size // len(line) + 1))[: max(0, size - len(head))]
    with open(os.path.join(root, "new", "%d.bench" % i), "wb") as f:
        f.write(head + body)
PY
  chown -R "$uid:$gid" "$work/home"
}
mkdir -p "$work/home"
dovecot -F -c "$work/dovecot.conf" &
dovecot_pid=$!
for _ in $(seq 1 100); do (exec 3<>/dev/tcp/127.0.0.1/"$port") 2>/dev/null && break; sleep 0.1; done

ratios=(); ours_rates=(); theirs_rates=()
for r in $(seq 1 "$rounds"); do
  fill ours
  fill theirs
  sync
  read -r n_ours s_ours < <("$build/bench/collect/collect_bench" "$work/data$r" "$port" ours pw)
  mkdir -p "$work/fm$r"
  rc="$work/fetchmailrc$r"
  printf 'set no syslog\npoll 127.0.0.1 service %s protocol pop3 auth password:\n  user "theirs" password "pw" is "theirs" here\n  mda "%s %s"\n  no keep fetchall\n' \
    "$port" "$here/mda.sh" "$work/fm$r" >"$rc"
  chmod 600 "$rc"
  t0=$(date +%s.%N)
  HOME=$work fetchmail -f "$rc" -N --nosslcertck -s -i "$work/fetchids$r" >/dev/null 2>&1 || true
  t1=$(date +%s.%N)
  n_theirs=$(find "$work/fm$r" -type f | wc -l)
  s_theirs=$(awk "BEGIN {print $t1 - $t0}")
  rate_ours=$(awk "BEGIN {print $n_ours / $s_ours}")
  rate_theirs=$(awk "BEGIN {print $n_theirs / $s_theirs}")
  ratio=$(awk "BEGIN {print $rate_ours / $rate_theirs}")
  printf 'round %d: ours %d messages in %.2f s (%.1f msg/s), fetchmail %d in %.2f s (%.1f msg/s): ratio %.2f\n' \
    "$r" "$n_ours" "$s_ours" "$rate_ours" "$n_theirs" "$s_theirs" "$rate_theirs" "$ratio"
  ours_rates+=("$rate_ours"); theirs_rates+=("$rate_theirs"); ratios+=("$ratio")
done
median() { printf '%s\n' "$@" | sort -g | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
printf 'median: ours %.1f msg/s, fetchmail %.1f msg/s, ratio %.2f\n' \
  "$(median "${ours_rates[@]}")" "$(median "${theirs_rates[@]}")" "$(median "${ratios[@]}")"

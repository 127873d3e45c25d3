#!/usr/bin/env bash
# The reference: Postfix in a folder of its own (config, queue, data and the mailbox), listening
# on 127.0.0.1:PORT only, delivering every message of the domain bench.example into one maildir
# with fsync before each 250 (cleanup) and before each delivery (virtual). Nothing of the
# machine's own Postfix is used or changed. With RELAYHOST set ("[addr]:port") it relays every
# message there instead, 20 connections at once. With TLS_CERT and TLS_KEY set (PEM files) it
# takes mail only after STARTTLS, and notes the TLS in each message's Received line.
#   postfix_ref.sh start DIR PORT | stop DIR | count DIR | queued DIR
set -euo pipefail
cmd=$1
dir=$2
conf=$dir/conf
case "$cmd" in
start)
  port=$3
  mkdir -p "$conf" "$dir/queue" "$dir/data" "$dir/mail"
  uid=$(id -u postfix)
  gid=$(id -g postfix)
  chown postfix:postfix "$dir/data" "$dir/mail"
  cat >"$conf/main.cf" <<CF
compatibility_level = 3.6
queue_directory = $dir/queue
data_directory = $dir/data
mail_owner = postfix
setgid_group = postdrop
myhostname = ref.bench.example
mydomain = bench.example
myorigin = bench.example
mydestination =
inet_interfaces = 127.0.0.1
inet_protocols = ipv4
mynetworks = 127.0.0.0/8
smtpd_recipient_restrictions = permit_mynetworks, reject
virtual_mailbox_domains = bench.example
virtual_mailbox_base = $dir/mail
virtual_mailbox_maps = static:box/
virtual_uid_maps = static:$uid
virtual_gid_maps = static:$gid
virtual_destination_concurrency_limit = 20
default_process_limit = 100
smtpd_client_connection_count_limit = 0
smtpd_client_message_rate_limit = 0
smtpd_client_connection_rate_limit = 0
anvil_rate_time_unit = 60s
maillog_file_prefixes = $dir
maillog_file = $dir/maillog
biff = no
append_dot_mydomain = no
alias_maps =
alias_database =
local_recipient_maps =
smtputf8_enable = no
# As a careful administrator sets it for speed: no reverse look-up of each client.
smtpd_peername_lookup = no
CF
  if [ -n "${RELAYHOST:-}" ]; then
    sed -i '/^virtual_/d' "$conf/main.cf"
    cat >>"$conf/main.cf" <<CF
relayhost = $RELAYHOST
default_destination_concurrency_limit = 20
CF
  fi
  if [ -n "${TLS_CERT:-}" ]; then
    cat >>"$conf/main.cf" <<CF
smtpd_tls_cert_file = $TLS_CERT
smtpd_tls_key_file = $TLS_KEY
smtpd_tls_security_level = encrypt
smtpd_tls_received_header = yes
smtpd_tls_loglevel = 1
CF
  fi
  # No chroot: the queue folder holds none of the files a chroot needs.
  sed -e "s/^smtp      inet/127.0.0.1:$port      inet/" /etc/postfix/master.cf \
    | awk '/^[a-z0-9.:]+ +(inet|unix|fifo|pass|unix-dgram) / && $5 == "y" { $5 = "n" } { print }' >"$conf/master.cf"
  grep -q '^postlog' "$conf/master.cf" || echo 'postlog   unix-dgram n  -       n       -       1       postlogd' >>"$conf/master.cf"
  postfix -c "$conf" check >/dev/null 2>&1 || true
  postfix -c "$conf" start
  ;;
stop)
  postfix -c "$conf" stop >/dev/null 2>&1 || true
  ;;
count)
  find "$dir/mail/box/new" "$dir/mail/box/cur" -type f 2>/dev/null | wc -l
  ;;
queued)
  find "$dir/queue/maildrop" "$dir/queue/incoming" "$dir/queue/active" "$dir/queue/deferred" \
    -type f 2>/dev/null | wc -l
  ;;
esac

#!/usr/bin/env bash
# Starts and stops a private Dovecot POP3 server on 127.0.0.1 for the integration
# tests: configuration, users and seeded maildirs in a new temporary directory, a
# free loopback port. "start" writes STATE_DIR/env (PORT=..., DIR=...), which the
# tests read; "stop" ends that server and removes its directory.
# With "tls", the server offers STLS on PORT and implicit TLS on TLSPORT, with a
# certificate for localhost and 127.0.0.1 made now under a throwaway CA, whose
# file env names as CA=... (the tests trust it through SSL_CERT_FILE).
# More users come from KVMAIL_DOVECOT_SEED: entries USER:PASSWORD:FOLDER, split
# by spaces, each a user whose maildir holds the message files of FOLDER (LF
# line ends, taken in name order), or nothing when FOLDER is empty. Files
# dropped into DIR/mail/USER/Maildir/new later arrive as new mail.
# Usage: [KVMAIL_DOVECOT_SEED=...] dovecot_fixture.sh start|stop STATE_DIR [tls]
set -euo pipefail

action=${1:?start or stop}
state=${2:?state directory}
tls=${3:-}
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)

stop_server() {
  [ -f "$state/env" ] || return 0
  local dir pid
  dir=$(sed -n 's/^DIR=//p' "$state/env")
  if [ -f "$dir/run/master.pid" ]; then
    pid=$(cat "$dir/run/master.pid")
    kill "$pid" 2>/dev/null || true
    for _ in $(seq 50); do
      kill -0 "$pid" 2>/dev/null || break
      sleep 0.1
    done
  fi
  case "$dir" in /tmp/kvmail-dovecot-*) rm -rf "$dir" ;; esac
  rm -f "$state/env"
}

# One message file with CR LF line ends, as a client would have delivered it.
seed() {
  local user=$1 name=$2
  local maildir="$dir/mail/$user/Maildir"
  mkdir -p "$maildir/cur" "$maildir/new" "$maildir/tmp"
  sed 's/$/\r/' > "$maildir/new/$name"
}

# Messages as real mailers send them, for reading whole messages: a mixed
# message with a quoted-printable text and a base64 attachment, a nested
# alternative with an inline image, a plain text with a uuencoded block and a
# line that needs dot-stuffing, a single-part quoted-printable text. The
# attachment data is generated, always the same.
seed_dave() {
  {
    cat <<'MSG'
Return-Path: <ksiegowosc@example.test>
Received: from mx.example.test (mx.example.test [192.0.2.7])
	by pop.example.test with ESMTP id 4F2A; Tue, 5 Mar 2024 09:14:03 +0100
From: =?UTF-8?Q?Ksi=C4=99gowo=C5=9B=C4=87?= <ksiegowosc@example.test>
To: dave@example.test
Subject: =?UTF-8?B?RmFrdHVyYSB6YSB1c8WCdWdp?= =?ISO-8859-2?Q?_-_marzec;_pilne?=
Date: Tue, 5 Mar 2024 09:14:00 +0100
Message-ID: <20240305081400.4F2A@example.test>
MIME-Version: 1.0
Content-Type: multipart/mixed;
	boundary="----=_Part_0_1709626440"

This is a multi-part message in MIME format.

------=_Part_0_1709626440
Content-Type: text/plain; charset=UTF-8
Content-Transfer-Encoding: quoted-printable

Dzie=C5=84 dobry,
w za=C5=82=C4=85czniku faktura za marzec. Prosz=C4=99 o p=C5=82atno=C5=9B=
=C4=87 do 20 marca.
.
Pozdrawiam

------=_Part_0_1709626440
Content-Type: application/pdf; name="faktura.pdf"
Content-Transfer-Encoding: base64
Content-Disposition: attachment;
	filename="=?UTF-8?Q?faktura_marzec_2024.pdf?="

MSG
    seq 1 900 | base64 -w 76
    cat <<'MSG'
------=_Part_0_1709626440--
MSG
  } | seed dave 1000000006.M6P1.kvmail

  {
    cat <<'MSG'
From: "Monitoring" <alerts@example.test>
To: dave@example.test
Subject: =?KOI8-R?B?8NLJ18XULCDNydI=?= [ALARM;sensor 7]
Date: Wed, 6 Mar 2024 22:01:17 +0000
MIME-Version: 1.0
Content-Type: multipart/mixed; boundary=outer-7

--outer-7
Content-Type: multipart/alternative; boundary="inner-7"

--inner-7
Content-Type: text/plain; charset=us-ascii
Content-Transfer-Encoding: 7bit

Sensor 7 reports 81 C.
..the dot line stays
--inner-7
Content-Type: text/html; charset=us-ascii
Content-Transfer-Encoding: 7bit

<p>Sensor 7 reports <b>81 C</b>.</p>
--inner-7--

--outer-7
Content-Type: image/png; name="chart.png"
Content-Transfer-Encoding: base64
Content-ID: <chart@example.test>
Content-Disposition: inline; filename="chart.png"

MSG
    seq 1000 1400 | base64 -w 76
    cat <<'MSG'
--outer-7--
MSG
  } | seed dave 1000000007.M7P1.kvmail

  seed dave 1000000008.M8P1.kvmail <<'MSG'
From: old-style@example.test
To: dave@example.test
Subject: log file as promised
Date: 7 Mar 2024 10:00 EST

Here is the log:

begin 644 sensor.log
M4V5N<V]R(#<@;VL*4V5N<V]R(#<@;VL*4V5N<V]R(#<@86QA<FT*4V5N<V]R
/(#<@86QA<FT@8VQE87(*
`
end
.signature line
MSG

  seed dave 1000000009.M9P1.kvmail <<'MSG'
From: =?windows-1250?Q?Zdzis=B3aw?= <z@example.test>
To: dave@example.test
Subject: =?windows-1250?Q?=AFyczenia_=9Cwi=B9teczne?=
Date: Fri, 20 Dec 2024 18:30:00 +0100
MIME-Version: 1.0
Content-Type: text/plain; charset=iso-8859-2
Content-Transfer-Encoding: quoted-printable

Weso=B3ych =A6wi=B1t=21
Zdzis=B3aw
MSG
}

case "$action" in
start)
  if [ "$(id -u)" -ne 0 ]; then
    echo "dovecot_fixture: Dovecot must be started as root (it drops to nobody)" >&2
    exit 1
  fi
  command -v dovecot >/dev/null || { echo "dovecot_fixture: dovecot-pop3d is not installed" >&2; exit 1; }
  stop_server
  mkdir -p "$state"
  dir=$(mktemp -d /tmp/kvmail-dovecot-XXXXXX)
  chmod 755 "$dir"
  free_port() {
    python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
  }
  port=$(free_port)
  mkdir -p "$dir/run" "$dir/mail"
  if [ "$tls" = tls ]; then
    tlsport=$(free_port)
    while [ "$tlsport" = "$port" ]; do tlsport=$(free_port); done
    bash "$here/make_test_certs.sh" "$dir/certs" >/dev/null
    cp "$dir/certs/server.pem" "$dir/certs/server.key" "$dir/"
    sed -e "s|@DIR@|$dir|g" -e "s|@PORT@|$port|g" -e "s|@TLSPORT@|$tlsport|g" \
      "$here/dovecot-pop3-tls-test.conf.in" > "$dir/dovecot.conf"
  else
    sed -e "s|@DIR@|$dir|g" -e "s|@PORT@|$port|g" "$here/dovecot-pop3-test.conf.in" > "$dir/dovecot.conf"
  fi
  cat > "$dir/users" <<'USERS'
alice:{PLAIN}secret
bob:{PLAIN}zażółć-gęślą
carol:{PLAIN}apop-secret
dave:{PLAIN}dave-secret
USERS
  extra_users=${KVMAIL_DOVECOT_SEED:-}
  for entry in $extra_users; do
    user=${entry%%:*}
    rest=${entry#*:}
    password=${rest%%:*}
    folder=${rest#*:}
    printf '%s:{PLAIN}%s\n' "$user" "$password" >> "$dir/users"
    mkdir -p "$dir/mail/$user/Maildir/cur" "$dir/mail/$user/Maildir/new" "$dir/mail/$user/Maildir/tmp"
    if [ -n "$folder" ]; then
      n=0
      for file in "$folder"/*; do
        n=$((n + 1))
        seed "$user" "$((1100000000 + n)).M${n}P1.kvmail" < "$file"
      done
    fi
  done
  chmod 644 "$dir/users"

  seed alice 1000000001.M1P1.kvmail <<'MSG'
From: Bob <bob@example.test>
To: alice@example.test
Subject: first
Date: Mon, 1 Jan 2024 10:00:00 +0000

Hello Alice.
.hidden behind a dot
MSG
  seed alice 1000000002.M2P1.kvmail <<'MSG'
From: carol@example.test
To: alice@example.test
Subject: =?UTF-8?Q?za=C5=BC=C3=B3=C5=82=C4=87?=

..two dots
.
MSG
  printf 'Subject: third\n\nbyte \xe9 in the body\n' | seed alice 1000000003.M3P1.kvmail
  seed bob 1000000004.M4P1.kvmail <<'MSG'
Subject: for bob

kept
MSG
  seed carol 1000000005.M5P1.kvmail <<'MSG'
Subject: for carol

kept
MSG
  seed_dave
  chown -R nobody:nogroup "$dir/mail"

  # Dovecot keeps running in the background: it must not hold on to the
  # caller's output, or CTest would wait for it to end.
  if ! dovecot -c "$dir/dovecot.conf" </dev/null >"$dir/start.log" 2>&1; then
    cat "$dir/start.log" >&2
    rm -rf "$dir"
    exit 1
  fi
  printf 'PORT=%s\nDIR=%s\n' "$port" "$dir" > "$state/env"
  if [ "$tls" = tls ]; then
    printf 'TLSPORT=%s\nCA=%s\n' "$tlsport" "$dir/certs/ca.pem" >> "$state/env"
  fi
  for _ in $(seq 100); do
    if (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null &&
       { [ "$tls" != tls ] || (exec 3<>"/dev/tcp/127.0.0.1/$tlsport") 2>/dev/null; }; then
      echo "dovecot_fixture: POP3 on 127.0.0.1:$port, files in $dir"
      exit 0
    fi
    sleep 0.1
  done
  echo "dovecot_fixture: Dovecot did not start listening; its log:" >&2
  cat "$dir/start.log" "$dir/dovecot.log" >&2 || true
  stop_server
  exit 1
  ;;
stop)
  stop_server
  ;;
*)
  echo "usage: $0 start|stop STATE_DIR [tls]" >&2
  exit 2
  ;;
esac

#!/usr/bin/env bash
# Measures whole polls: N = 1000 and N = 5000 messages of gen-mailbox.py on a
# private Dovecot (the test fixture), polled by the program's own poll
# (poll_run: every message read whole and decoded, Subjects split at ";" into
# the journal) and, in the same run, by the floor client (pop3_floor: the same
# commands, replies read without parsing). Each poll starts from a freshly
# filled mailbox; the journal is checked against the pieces the generator's
# manifest expects. Needs root, as Dovecot does.
# Usage: bench/poll-bench.sh [path/to/gen-mailbox.py] [ROUNDS]
#   The generator defaults to $KVMAIL_GEN_MAILBOX, else to
#   ../shared/bench-data/gen-mailbox.py beside the repository.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../scripts/lib/common.sh"
root=$(kvmail_root)
kvmail_ensure_packages
gen=${1:-${KVMAIL_GEN_MAILBOX:-$root/../shared/bench-data/gen-mailbox.py}}
rounds=${2:-3}
[ -f "$gen" ] || { echo "poll-bench: no generator at $gen" >&2; exit 1; }
[ "$(id -u)" -eq 0 ] || { echo "poll-bench: Dovecot must be started as root" >&2; exit 1; }

build="$root/build/bench-poll"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DKVMAIL_BUILD_TESTS=OFF -DKVMAIL_BUILD_APP=ON -DKVMAIL_BUILD_BENCH=ON >/dev/null
cmake --build "$build" --target poll_run pop3_floor

state="$build/dovecot"
fixture="$root/tests/support/dovecot_fixture.sh"
KVMAIL_DOVECOT_SEED="bench:bench:" bash "$fixture" start "$state" >/dev/null
trap 'bash "$fixture" stop "$state"' EXIT
port=$(sed -n 's/^PORT=//p' "$state/env")
dir=$(sed -n 's/^DIR=//p' "$state/env")
work="$build/poll-work"
mkdir -p "$work"

fill() {
  rm -rf "$dir/mail/bench/Maildir"
  cp -r "$1/Maildir" "$dir/mail/bench/Maildir"
  chown -R nobody:nogroup "$dir/mail/bench"
}

printf '%-6s %-7s %10s %10s %12s %12s %8s\n' N round floor_s poll_s floor_msg/s poll_msg/s ratio
for n in 1000 5000; do
  corpus="$build/mailbox-$n"
  [ -f "$corpus/manifest.json" ] || python3 "$gen" --n "$n" --out "$corpus" >/dev/null
  for round in $(seq "$rounds"); do
    fill "$corpus"
    floor=$("$build/bench/pop3_floor" 127.0.0.1 "$port" bench bench | sed -n 's/.* in \([0-9.]*\) s.*/\1/p')
    fill "$corpus"
    rm -f "$work/journal.csv" "$work/KalVintMail.state"
    ours=$("$build/bench/poll_run" 127.0.0.1 "$port" bench bench "$work/journal.csv" 2>/dev/null |
           sed -n 's/.*: \([0-9.]*\) s/\1/p')
    python3 - "$corpus/manifest.json" "$work/journal.csv" <<'PY'
import json, sys
expected = json.load(open(sys.argv[1], encoding="utf-8"))["expected_pieces"]
got = open(sys.argv[2], "rb").read().decode("utf-8").split("\r\n")[:-1]
if got != expected:
    bad = next(i for i, (a, b) in enumerate(zip(got + [None] * len(expected), expected)) if a != b)
    sys.exit("journal differs from the manifest at line %d: %r != %r" % (bad + 1, got[bad:bad+1], expected[bad]))
PY
    [ -z "$(find "$dir/mail/bench/Maildir/cur" "$dir/mail/bench/Maildir/new" -type f)" ] ||
      { echo "poll-bench: the mailbox was not emptied" >&2; exit 1; }
    awk -v n="$n" -v r="$round" -v f="$floor" -v o="$ours" \
      'BEGIN { printf "%-6d %-7d %10.3f %10.3f %12.0f %12.0f %8.2f\n", n, r, f, o, n / f, n / o, f / o }'
  done
done

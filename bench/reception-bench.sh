#!/usr/bin/env bash
# Measures reading whole messages: builds the benchmarks in release, makes the
# corpus of gen-mailbox.py once (N = 5000, CR LF files, deterministic), checks
# that kvmail-inspect reads it into the journal pieces its manifest expects,
# runs reception_bench and the line-layer benchmarks, and measures the peak
# memory of kvmail-inspect on one message with a 20 MiB base64 attachment
# against a small message.
# Usage: bench/reception-bench.sh [path/to/gen-mailbox.py]
#   The generator defaults to $KVMAIL_GEN_MAILBOX, else to
#   ../shared/bench-data/gen-mailbox.py beside the repository.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../scripts/lib/common.sh"
root=$(kvmail_root)
kvmail_ensure_packages
gen=${1:-${KVMAIL_GEN_MAILBOX:-$root/../shared/bench-data/gen-mailbox.py}}
[ -f "$gen" ] || { echo "reception-bench: no generator at $gen" >&2; exit 1; }

build="$root/build/bench"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DKVMAIL_BUILD_TESTS=OFF -DKVMAIL_BUILD_APP=OFF -DKVMAIL_BUILD_BENCH=ON >/dev/null
cmake --build "$build" --target reception_bench io_handler_bench kvmail-inspect

corpus="$build/corpus-5000"
if [ ! -f "$corpus/manifest.json" ]; then
  python3 "$gen" --n 5000 --out "$corpus" --eml
fi
big="$build/attachment-20MiB.eml"
if [ ! -f "$big" ]; then
  python3 - "$big" <<'PY'
import base64, random, sys
data = random.Random(20).randbytes(20 << 20)
b64 = base64.b64encode(data).decode()
lines = [b64[i:i + 76] for i in range(0, len(b64), 76)]
head = ["From: bench@example.test", "Subject: big", "MIME-Version: 1.0",
        "Content-Type: multipart/mixed; boundary=big", "", "--big",
        "Content-Type: text/plain", "", "The attachment.", "--big",
        "Content-Type: application/octet-stream; name=big.bin",
        "Content-Transfer-Encoding: base64", ""]
with open(sys.argv[1], "w", newline="") as f:
    f.write("\r\n".join(head + lines + ["--big--", ""]))
PY
fi

echo "== the corpus read as a poll reads it: journal pieces against the manifest"
"$build/tools/kvmail-inspect" --json --split ';' "$corpus"/eml/*.eml | python3 -c '
import json, os, sys
manifest = json.load(open(sys.argv[1]))
rows = [json.loads(line) for line in sys.stdin]
errors = sum(1 for row in rows if row["error"])
pieces = [p for row in rows if os.path.getsize(row["file"]) <= manifest["limit"] for p in row["pieces"]]
same = pieces == manifest["expected_pieces"]
print("%d messages, %d failed; %d journal pieces, %s" % (len(rows), errors, len(pieces),
      "as the manifest expects" if same else "NOT as the manifest expects"))
sys.exit(0 if same and not errors else 1)
' "$corpus/manifest.json"

echo "== whole messages in memory"
KVMAIL_BENCH_CORPUS="$corpus" "$build/bench/reception_bench"
echo "== line layer"
"$build/bench/io_handler_bench" --benchmark_filter='ReadLn|Capture'
echo "== peak memory (kvmail-inspect, /usr/bin/time -v)"
for file in "$corpus/eml/000001.eml" "$big"; do
  kb=$( { /usr/bin/time -v "$build/tools/kvmail-inspect" "$file" >/dev/null; } 2>&1 |
        sed -n 's/.*Maximum resident set size (kbytes): //p')
  echo "$(basename "$file"): $kb kB"
done

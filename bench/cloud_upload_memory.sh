#!/usr/bin/env bash
# The server's peak resident memory over one backup run-now with the Remote Cloud upload, against
# the same run without it (each in a fresh server on a data folder holding one large JSON store),
# with the vendor stand-in at the vendor's address. The upload streams the archive from its file,
# so the difference stays near one chunk and its base64 whatever the archive's size.
#   bench/cloud_upload_memory.sh [megabytes of the store, default 60]
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/build.sh >/dev/null
megabytes="${1:-60}"
build="$PWD/build"
work="$(mktemp -d /tmp/zarvo-cloud-bench-XXXXXX)"
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

mkdir -p "$work/vendor"
"$build/tools/vendor-standin" --port 0 --tls-port 0 --ca-out "$work/vendor/ca.pem" \
  --tls-name api.quorvi.app --ports-out "$work/vendor/ports" >/dev/null 2>&1 &
pids+=($!)
for _ in $(seq 100); do grep -qs https= "$work/vendor/ports" && break; sleep 0.1; done
https_port="$(grep https= "$work/vendor/ports" | cut -d= -f2)"

# One run-now on a fresh server; prints the peak resident memory (kB) and the outcome.
run() {
  local dir="$work/$1" upload="$2"
  mkdir -p "$dir/data"
  cp "$build/zarvo-coop" "$dir/"
  python3 -c "open('$dir/data/zz_large.json','w').write('{\"x\":\"' + 'A' * ($megabytes << 20) + '\"}')"
  (cd "$dir" && QUORVI_TEST_CONNECT_TO="api.quorvi.app:443:127.0.0.1:$https_port" \
     QUORVI_TEST_CA_FILE="$work/vendor/ca.pem" exec ./zarvo-coop --headless >"$dir/out" 2>&1) &
  pids+=($!)
  for _ in $(seq 100); do grep -qso '127.0.0.1:[0-9]*' "$dir/out" && break; sleep 0.1; done
  local port pid
  port="$(grep -o '127.0.0.1:[0-9]*' "$dir/out" | head -1 | cut -d: -f2)"
  pid="$(ss -ltnpH "sport = :$port" | grep -o 'pid=[0-9]*' | head -1 | cut -d= -f2)"
  pids+=("$pid")
  local started outcome
  started="$(date +%s.%N)"
  outcome="$(curl -s -X POST "http://127.0.0.1:$port/api/quorvi/backup/run-now" -H 'Content-Type: application/json' \
    -d "{\"passphrase\":\"bench-pass\",\"cloudEmail\":\"bench@coop.example\",\"uploadToCloud\":$upload}" |
    python3 -c "import json,sys; d=json.load(sys.stdin); print(d['status'], 'cloudSaved', d['cloudSaved'], 'archive', d['sizeBytes'], 'bytes')")"
  echo "$1: peak RSS $(awk '/VmHWM/ {print $2}' "/proc/$pid/status") kB, $(python3 -c "print(round($(date +%s.%N) - $started, 2))") s, $outcome"
}
run without-upload false
run with-upload true

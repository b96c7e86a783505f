#!/usr/bin/env bash
# A local demo with the vendor service played by the stand-in: builds, starts
# build/tools/vendor-standin on a free loopback port, then the server pointed at it (extra
# arguments are passed on, for example --headless). Support tickets and error reports sent from
# the page land in the stand-in; see them with
#   curl -s http://127.0.0.1:<port>/_standin/requests
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/build.sh
work=$(mktemp -d)
build/tools/vendor-standin --port 0 --ports-out "$work/ports" &
standin=$!
trap 'kill "$standin" 2>/dev/null; wait "$standin" 2>/dev/null; rm -rf "$work"' EXIT
for _ in $(seq 100); do [ -s "$work/ports" ] && break; sleep 0.05; done
port=$(sed -n 's/^http=//p' "$work/ports")
echo "Vendor stand-in at http://127.0.0.1:$port (its record: /_standin/requests)"
QUORVI_API_BASE="http://127.0.0.1:$port" build/zarvo-coop "$@"

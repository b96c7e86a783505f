#!/usr/bin/env bash
# A local head-office demo: builds, starts a private PostgreSQL in a temporary folder (never a
# system one), two collection centres (each its own folder and ledger, a few farmers and
# weigh-ins, shipping to it) and the head office's view of both. Prints the three addresses and
# serves until Ctrl-C, which stops everything and deletes the folder. Extra arguments go to the
# head office (for example --headless).
set -euo pipefail
cd "$(dirname "$0")/.."
[ "${ZARVO_DEMO_NO_BUILD:-}" = 1 ] || scripts/build.sh
work=$(mktemp -d)
chmod 755 "$work"
bindir=$(pg_config --bindir)
as_server=()
[ "$(id -u)" -eq 0 ] && as_server=(runuser -u nobody --)   # PostgreSQL refuses to run as root
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  [ -d "$work/pg" ] && "${as_server[@]}" "$bindir/pg_ctl" -D "$work/pg" -m fast stop >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT

pg_port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
mkdir "$work/pg"
[ ${#as_server[@]} -eq 0 ] || chown nobody "$work/pg"
"${as_server[@]}" "$bindir/initdb" -D "$work/pg" -U zarvo --auth=trust -E UTF8 --locale=C >/dev/null
"${as_server[@]}" "$bindir/pg_ctl" -D "$work/pg" -l "$work/pg/server.log" \
  -o "-p $pg_port -k $work/pg -c listen_addresses=127.0.0.1" -w start >/dev/null
"${as_server[@]}" "$bindir/createdb" -h 127.0.0.1 -p "$pg_port" -U zarvo head_office
url="postgresql://zarvo@127.0.0.1:$pg_port/head_office"

# Starts a centre in a folder of its own; prints its port.
start_centre() {
  local dir="$work/$1"
  mkdir -p "$dir"
  cp build/zarvo-coop "$dir/" && cp -r build/ui "$dir/"
  "$dir/zarvo-coop" --headless >"$dir/out.log" 2>&1 &
  pids+=($!)
  for _ in $(seq 100); do grep -q 'listening at' "$dir/out.log" 2>/dev/null && break; sleep 0.05; done
  sed -n 's|.*listening at http://127.0.0.1:\([0-9]*\)/.*|\1|p' "$dir/out.log"
}
post() { curl -sf -H 'Content-Type: application/json' -d "$3" "http://127.0.0.1:$1$2" >/dev/null; }

for centre in KAGUMO NDUMBERI; do
  port=$(start_centre "$centre")
  for n in 1 2 3; do
    post "$port" /api/farmer "{\"farmerNo\":\"F00$n\",\"fullName\":\"Farmer $n of $centre\",\"initialSharesKES\":500}"
  done
  for n in 1 2 3 1 2; do
    post "$port" /api/weigh-in "{\"farmerId\":$n,\"grossWeight\":$((10 + n * 7)).5,\"tareWeight\":0.5}"
  done
  post "$port" /api/quorvi/head-office "{\"enabled\":true,\"url\":\"$url\",\"centreCode\":\"$centre\"}"
  echo "Centre $centre: http://127.0.0.1:$port/"
done
echo "Head office PostgreSQL: $url"
build/zarvo-coop --head-office "$url" "$@"

#!/usr/bin/env bash
# A fresh start with automatic geo updates on downloads the database from the
# configured address (a local HTTP server here) and logs where it came from; a
# restart then loads it from disk.
set -euo pipefail
exe=$1
tmp=$(mktemp -d)
server_pid=; sonarik_pid=
cleanup() {
  [ -n "$sonarik_pid" ] && kill "$sonarik_pid" 2>/dev/null || true
  [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null || true
  rm -rf "$tmp"
}
trap cleanup EXIT
fail() { echo "FAIL: $*"; cat "$tmp/data/sonarik.log" 2>/dev/null || true; exit 1; }
source "$(dirname "$0")/wait_for.sh"

mkdir -p "$tmp/www" "$tmp/data"
month=$(date +%Y-%m)
printf '1.0.0.0,1.0.0.255,OC,AU,Queensland,Brisbane,-27.47,153.02\n2.0.0.0,2.0.0.255,EU,DE,Berlin,Berlin,52.52,13.40\n' | gzip > "$tmp/www/city-$month.csv.gz"
# The download server takes a free port and names it on standard output.
(cd "$tmp/www" && exec python3 -u -m http.server 0 --bind 127.0.0.1 >"$tmp/server.out" 2>/dev/null) &
server_pid=$!
port=$(wait_for_value "$tmp/server.out" 's/^Serving HTTP on 127\.0\.0\.1 port \([0-9]*\) .*/\1/p' \
  "port of the download server") || fail "the download server named no port"

cat > "$tmp/data/config.json" <<JSON
{"stations":[{"id":"st1","name":"Test Radio"}],"streams":null,
 "settings":{"poll_seconds":30,"session_gap_sec":90,"geo_auto_update":true,"geo_update_days":30,
  "geo_url":"http://127.0.0.1:$port/city-{YYYY}-{MM}.csv.gz"}}
JSON

"$exe" -data "$tmp/data" -addr 127.0.0.1:0 >/dev/null &
sonarik_pid=$!
for _ in $(seq 300); do grep -qs 'geo database updated from' "$tmp/data/sonarik.log" && break; sleep 0.1; done
grep -q 'geo database: none yet (will auto-download if enabled)' "$tmp/data/sonarik.log" || fail "start line"
grep -q "geo database updated from http://127.0.0.1:$port/city-$month.csv.gz" "$tmp/data/sonarik.log" || fail "no \"geo database updated from\" line within 30 s"
[ -f "$tmp/data/geo-auto.csv" ] || fail "geo-auto.csv"
grep -q '"url": "http://127.0.0.1:'"$port"'/city-'"$month"'.csv.gz"' "$tmp/data/geo.meta.json" || fail "geo.meta.json"
kill -TERM "$sonarik_pid"; wait "$sonarik_pid"; sonarik_pid=

"$exe" -data "$tmp/data" -addr 127.0.0.1:0 >/dev/null &
sonarik_pid=$!
for _ in $(seq 300); do grep -qs 'geo database loaded' "$tmp/data/sonarik.log" && break; sleep 0.1; done
grep -q 'geo database loaded: geo-auto.csv (city=true)' "$tmp/data/sonarik.log" || fail "no \"geo database loaded: geo-auto.csv (city=true)\" line within 30 s"
kill -TERM "$sonarik_pid"; wait "$sonarik_pid"; sonarik_pid=
[ "$(grep -c 'geo database updated from' "$tmp/data/sonarik.log")" = 1 ] || fail "downloaded again though not due"
echo "geo_update_test: ok"

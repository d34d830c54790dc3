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

mkdir -p "$tmp/www" "$tmp/data"
month=$(date +%Y-%m)
printf '1.0.0.0,1.0.0.255,OC,AU,Queensland,Brisbane,-27.47,153.02\n2.0.0.0,2.0.0.255,EU,DE,Berlin,Berlin,52.52,13.40\n' | gzip > "$tmp/www/city-$month.csv.gz"
port=$(( 20000 + ($$ + 7) % 20000 ))
(cd "$tmp/www" && exec python3 -m http.server "$port" --bind 127.0.0.1 >/dev/null 2>&1) &
server_pid=$!
for _ in $(seq 50); do curl -sf -o /dev/null "http://127.0.0.1:$port/" && break; sleep 0.1; done

cat > "$tmp/data/config.json" <<JSON
{"stations":[{"id":"st1","name":"Test Radio"}],"streams":null,
 "settings":{"poll_seconds":30,"session_gap_sec":90,"geo_auto_update":true,"geo_update_days":30,
  "geo_url":"http://127.0.0.1:$port/city-{YYYY}-{MM}.csv.gz"}}
JSON

"$exe" -data "$tmp/data" -addr 127.0.0.1:0 &
sonarik_pid=$!
for _ in $(seq 100); do grep -q 'geo database updated from' "$tmp/data/sonarik.log" && break; sleep 0.1; done
grep -q 'geo database: none yet (will auto-download if enabled)' "$tmp/data/sonarik.log" || fail "start line"
grep -q "geo database updated from http://127.0.0.1:$port/city-$month.csv.gz" "$tmp/data/sonarik.log" || fail "update line"
[ -f "$tmp/data/geo-auto.csv" ] || fail "geo-auto.csv"
grep -q '"url": "http://127.0.0.1:'"$port"'/city-'"$month"'.csv.gz"' "$tmp/data/geo.meta.json" || fail "geo.meta.json"
kill -TERM "$sonarik_pid"; wait "$sonarik_pid"; sonarik_pid=

"$exe" -data "$tmp/data" -addr 127.0.0.1:0 &
sonarik_pid=$!
for _ in $(seq 50); do grep -q 'geo database loaded' "$tmp/data/sonarik.log" && break; sleep 0.1; done
grep -q 'geo database loaded: geo-auto.csv (city=true)' "$tmp/data/sonarik.log" || fail "loaded line"
kill -TERM "$sonarik_pid"; wait "$sonarik_pid"; sonarik_pid=
[ "$(grep -c 'geo database updated from' "$tmp/data/sonarik.log")" = 1 ] || fail "downloaded again though not due"
echo "geo_update_test: ok"

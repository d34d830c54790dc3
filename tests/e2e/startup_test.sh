#!/usr/bin/env bash
# The program's start and stop: -reset-password on a fresh data directory,
# option errors, and the orderly stop on SIGTERM and SIGINT.
set -euo pipefail
exe=$1
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

# -reset-password creates the data directory and ends with 0.
out=$("$exe" -data "$tmp/a/b" -reset-password)
[[ $out == *"Dashboard login cleared."* ]] || fail "reset message: $out"
for f in config.json samples sessions sonarik.log; do [ -e "$tmp/a/b/$f" ] || fail "missing $f"; done
grep -q '"name": "Radiostation"' "$tmp/a/b/config.json" || fail "default station"
grep -q '"streams": null' "$tmp/a/b/config.json" || fail "streams null"
grep -q 'Sonarik v1.7.13 starting (data='"$tmp"'/a/b)' "$tmp/a/b/sonarik.log" || fail "start line"
grep -q 'dashboard login cleared via -reset-password' "$tmp/a/b/sonarik.log" || fail "reset line"

# A bad option: status 2 and the usage on standard error.
set +e
"$exe" -bogus 2>"$tmp/err"; rc=$?
set -e
[ $rc = 2 ] || fail "bad option exit $rc"
grep -q 'flag provided but not defined: -bogus' "$tmp/err" || fail "bad option message"
"$exe" -h 2>/dev/null || fail "-h exit"

# A malformed config.json: status 1, the file untouched, the reason logged.
mkdir -p "$tmp/bad"
printf '{"stations": [' > "$tmp/bad/config.json"
set +e
"$exe" -data "$tmp/bad" -addr 127.0.0.1:0; rc=$?
set -e
[ $rc = 1 ] || fail "malformed config exit $rc"
[ "$(cat "$tmp/bad/config.json")" = '{"stations": [' ] || fail "config.json changed"
grep -q 'open store: config.json: ' "$tmp/bad/sonarik.log" || fail "open store line"

# Running until SIGTERM (and SIGINT): exit 0 within a second, open sessions saved.
# No geo download: the tests reach no server beyond this machine.
sed -i 's/"geo_auto_update": true/"geo_auto_update": false/' "$tmp/a/b/config.json"
for sig in TERM INT; do
  rm -f "$tmp/a/b/active-sessions.json"
  : > "$tmp/a/b/sonarik.log"
  "$exe" -data "$tmp/a/b" -addr 127.0.0.1:0 & pid=$!
  # The signals are taken over before the dashboard line is written; a slow
  # (sanitized, loaded) start must not meet the default action instead.
  for _ in $(seq 100); do grep -q 'Sonarik dashboard' "$tmp/a/b/sonarik.log" && break; sleep 0.1; done
  kill -$sig $pid
  start=$(date +%s%N)
  wait $pid || fail "exit status $? after SIG$sig"
  elapsed=$(( ($(date +%s%N) - start) / 1000000 ))
  [ $elapsed -lt 1000 ] || fail "stop took ${elapsed}ms"
  [ "$(cat "$tmp/a/b/active-sessions.json")" = null ] || fail "active-sessions.json"
  grep -q 'shutting down…' "$tmp/a/b/sonarik.log" || fail "shutdown line"
done
# Serving: the dashboard answers on the listen address; a second copy on the
# same port ends with status 1 and the reason in the log.
port=$(( 20000 + ($$ + 3) % 20000 ))
"$exe" -data "$tmp/a/b" -addr "127.0.0.1:$port" & pid=$!
for _ in $(seq 50); do curl -sf -o "$tmp/page" "http://127.0.0.1:$port/" && break; sleep 0.1; done
grep -q 'v1.7.13' "$tmp/page" || fail "dashboard not served"
grep -q "Sonarik dashboard: http://127.0.0.1:$port" "$tmp/a/b/sonarik.log" || fail "dashboard line"
mkdir -p "$tmp/second"
cp "$tmp/a/b/config.json" "$tmp/second/"
set +e
timeout 10 "$exe" -data "$tmp/second" -addr "127.0.0.1:$port"; rc=$?
set -e
[ $rc = 1 ] || fail "second copy exit $rc"
grep -q '^.\{20\}http: ' "$tmp/second/sonarik.log" || fail "http: line"
kill -TERM $pid; wait $pid || fail "exit after serving"

# Start at login carries over what the program was started with: the entry
# (written into a HOME of its own) names the same data directory, however
# awkward its name, and the same -addr.
data="$tmp/my \"radio\" data"
mkdir -p "$data" "$tmp/home"
cp "$tmp/a/b/config.json" "$data/"
env -u XDG_CONFIG_HOME HOME="$tmp/home" "$exe" -data "$data" -addr "127.0.0.1:$port" & pid=$!
for _ in $(seq 50); do curl -sf -o /dev/null "http://127.0.0.1:$port/" && break; sleep 0.1; done
where=$(curl -s -o /dev/null -w '%{redirect_url}' -X POST -H "Origin: http://127.0.0.1:$port" \
  "http://127.0.0.1:$port/config/service/install")
[[ $where == */config?svc=svcok ]] || fail "install answered $where"
want="Exec=\"$(realpath "$exe")\" \"-data\" \"$tmp/my \\\\\"radio\\\\\" data\" \"-addr\" \"127.0.0.1:$port\""
grep -qxF "$want" "$tmp/home/.config/autostart/sonarik.desktop" ||
  fail "autostart entry: $(grep Exec= "$tmp/home/.config/autostart/sonarik.desktop")"
kill -TERM $pid; wait $pid || fail "exit after start at login"
echo "startup_test: ok"

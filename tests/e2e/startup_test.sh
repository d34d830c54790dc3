#!/usr/bin/env bash
# The program's start and stop: -reset-password on a fresh data directory,
# option errors, and the orderly stop on SIGTERM and SIGINT.
set -euo pipefail
exe=$1
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail() { echo "FAIL: $*"; exit 1; }
source "$(dirname "$0")/wait_for.sh"
# start_program OUT ARGS...: starts the program in the background (pid) with its
# standard output in OUT, and sets url to the address it says it listens on.
start_program() {
  local out=$1; shift
  "$@" >"$out" & pid=$!
  url=$(wait_for_value "$out" "$listening_url_script" '"listening on" line') || fail "the program named no address"
}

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
"$exe" -data "$tmp/bad" -addr 127.0.0.1:0 2>"$tmp/err"; rc=$?
set -e
[ $rc = 1 ] || fail "malformed config exit $rc"
[ "$(cat "$tmp/bad/config.json")" = '{"stations": [' ] || fail "config.json changed"
grep -q 'open store: config.json: ' "$tmp/bad/sonarik.log" || fail "open store line"
grep -q '^sonarik: open store: config.json: ' "$tmp/err" || fail "standard error: $(cat "$tmp/err")"

# Running until SIGTERM (and SIGINT): exit 0, open sessions saved. The stop
# waits at most 3 s for requests in progress; the bound below only catches a
# stop that hangs, with room for a loaded machine (how fast the stop is, is
# not this test's to judge).
# No geo download: the tests reach no server beyond this machine.
sed -i 's/"geo_auto_update": true/"geo_auto_update": false/' "$tmp/a/b/config.json"
for sig in TERM INT; do
  rm -f "$tmp/a/b/active-sessions.json"
  : > "$tmp/a/b/sonarik.log"
  # The signals are taken over before the address is named; a slow
  # (sanitized, loaded) start must not meet the default action instead.
  start_program "$tmp/out" "$exe" -data "$tmp/a/b" -addr 127.0.0.1:0
  kill -$sig $pid
  start=$(date +%s%N)
  wait $pid || fail "exit status $? after SIG$sig"
  elapsed=$(( ($(date +%s%N) - start) / 1000000 ))
  [ $elapsed -lt 10000 ] || fail "SIG$sig: no exit within 10 s (${elapsed} ms)"
  [ "$(cat "$tmp/a/b/active-sessions.json")" = null ] || fail "active-sessions.json"
  grep -q 'shutting down…' "$tmp/a/b/sonarik.log" || fail "shutdown line"
done
# Serving: -addr 127.0.0.1:0 listens on a free port, which the program names on
# standard output and in the log; a second copy on that port ends with status 1
# and the reason in the log and on standard error.
start_program "$tmp/out" "$exe" -data "$tmp/a/b" -addr 127.0.0.1:0
port=${url##*:}
[ "$port" != 0 ] || fail "listening on port 0"
curl -sf -o "$tmp/page" "$url/" || fail "dashboard not served at $url"
grep -q 'v1.7.13' "$tmp/page" || fail "dashboard page"
grep -q "Sonarik dashboard: $url\$" "$tmp/a/b/sonarik.log" || fail "dashboard line"
mkdir -p "$tmp/second"
cp "$tmp/a/b/config.json" "$tmp/second/"
set +e
timeout 10 "$exe" -data "$tmp/second" -addr "127.0.0.1:$port" 2>"$tmp/err"; rc=$?
set -e
[ $rc = 1 ] || fail "second copy exit $rc"
grep -q '^.\{20\}http: ' "$tmp/second/sonarik.log" || fail "http: line"
grep -q '^sonarik: http: listen tcp 127.0.0.1:'"$port"': ' "$tmp/err" || fail "standard error: $(cat "$tmp/err")"
kill -TERM $pid; wait $pid || fail "exit after serving"

# Start at login carries over what the program was started with: the entry
# (written into a HOME of its own) names the same data directory, however
# awkward its name, and the same -addr.
data="$tmp/my \"radio\" data"
mkdir -p "$data" "$tmp/home"
cp "$tmp/a/b/config.json" "$data/"
start_program "$tmp/out" env -u XDG_CONFIG_HOME HOME="$tmp/home" "$exe" -data "$data" -addr 127.0.0.1:0
where=$(curl -s -o /dev/null -w '%{redirect_url}' -X POST -H "Origin: $url" "$url/config/service/install")
[[ $where == */config?svc=svcok ]] || fail "install answered $where"
want="Exec=\"$(realpath "$exe")\" \"-data\" \"$tmp/my \\\\\"radio\\\\\" data\" \"-addr\" \"127.0.0.1:0\""
grep -qxF "$want" "$tmp/home/.config/autostart/sonarik.desktop" ||
  fail "autostart entry: $(grep Exec= "$tmp/home/.config/autostart/sonarik.desktop")"
kill -TERM $pid; wait $pid || fail "exit after start at login"
echo "startup_test: ok"

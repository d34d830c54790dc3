#!/usr/bin/env bash
# Sonarik against a real icecast2: listeners appear as open sessions with their
# players, a listener who leaves is closed after the gap and written to the
# sessions day file, every poll writes a sample, a wrong admin password is
# recorded as "401 unauthorized (check admin user/password)", and SIGTERM
# keeps the open sessions for the next start.
set -euo pipefail
exe=$1
here=$(cd "$(dirname "$0")" && pwd)
fixture="$here/../collect/icecast_fixture.sh"
tmp=$(mktemp -d)
chmod 755 "$tmp"  # icecast runs as nobody and must reach its log directory
ice="$tmp/icecast"
data="$tmp/data"
mkdir -p "$ice" "$data"
sonarik_pid=
cleanup() {
  [ -n "$sonarik_pid" ] && kill "$sonarik_pid" 2>/dev/null || true
  sh "$fixture" stop "$ice" || true
  rm -rf "$tmp"
}
trap cleanup EXIT
fail() { echo "FAIL: $*"; echo "--- log"; cat "$data/sonarik.log" 2>/dev/null || true; exit 1; }

# Waits up to $1 seconds for the command after it to succeed.
wait_until() {
  local limit=$1; shift
  for _ in $(seq 1 $((limit * 5))); do "$@" >/dev/null 2>&1 && return 0; sleep 0.2; done
  return 1
}

port=$(sh "$fixture" start 0 "$ice")  # a free port, which the fixture names
sh "$fixture" source "$port" "$ice" /live "Test Artist - Test Title"
sh "$fixture" listener "$port" "$ice" /live "VLC/3.0.20 LibVLC/3.0.20" 127.0.0.2
sh "$fixture" listener "$port" "$ice" /live "Winamp/5.9" 127.0.0.3

# Poll every second with a three-second gap; the second stream has a wrong password.
cat > "$data/config.json" <<JSON
{"stations":[{"id":"st1","name":"Test Radio"}],
 "streams":[
  {"id":"good","station_id":"st1","name":"Main","type":"icecast","host":"127.0.0.1","port":$port,"mount":"/live","sid":1,"admin_user":"admin","admin_pass":"adminpass","enabled":true},
  {"id":"bad","station_id":"st1","name":"Wrong","type":"icecast","host":"127.0.0.1","port":$port,"mount":"/live","sid":1,"admin_user":"admin","admin_pass":"nope","enabled":true}],
 "settings":{"poll_seconds":1,"session_gap_sec":3,"geo_auto_update":false,"geo_update_days":30}}
JSON

"$exe" -data "$data" -addr 127.0.0.1:0 &
sonarik_pid=$!

active_has() { grep -q "$1" "$data/active-sessions.json"; }
wait_until 20 active_has '"agent": "VLC/3.0.20 LibVLC/3.0.20"' || fail "VLC listener not open"
wait_until 5 active_has '"agent": "Winamp/5.9"' || fail "Winamp listener not open"
active_has '"ip": "127.0.0.2"' || fail "listener address"

samples() { cat "$data"/samples/*.ndjson; }
wait_until 10 sh -c "cat '$data'/samples/*.ndjson | grep -q '\"s\":\"good\".*\"on\":true,\"l\":2'" || fail "online sample with 2 listeners"
samples | grep -q '"s":"good".*"song":"Test Artist - Test Title"' || fail "song title"
samples | grep -q '"s":"bad".*"on":false.*"err":"401 unauthorized (check admin user/password)"' || fail "401 sample"

# The Winamp listener leaves: closed after the gap, into today's sessions file.
pkill -f -- "-A Winamp/5.9" || fail "could not stop a listener"
closed() { cat "$data"/sessions/*.ndjson | grep -q '"agent":"Winamp/5.9"'; }
wait_until 20 closed || fail "departed listener not written to the sessions day file"
# active-sessions.json is rewritten at most once a second: it drops the session within that.
wait_until 5 sh -c "! grep -q '\"agent\": \"Winamp/5.9\"' '$data/active-sessions.json'" || fail "closed session still open"
active_has '"agent": "VLC/3.0.20 LibVLC/3.0.20"' || fail "staying listener lost"

kill -TERM "$sonarik_pid"
wait "$sonarik_pid" || fail "exit status $? after SIGTERM"
sonarik_pid=
active_has '"agent": "VLC/3.0.20 LibVLC/3.0.20"' || fail "open session not kept at shutdown"
echo "icecast_recording_test: ok"

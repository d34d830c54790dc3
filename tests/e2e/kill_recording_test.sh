#!/usr/bin/env bash
# Recording survives kill -9: the program polls an imitation Icecast whose
# listeners come and go on a fixed timetable, and is killed with SIGKILL and
# restarted again and again meanwhile. At the end every listener's session
# stands exactly once in the sessions day files: none lost, none written twice.
set -euo pipefail
exe=$1
tmp=$(mktemp -d)
data="$tmp/data"
mkdir -p "$data"
server_pid=
sonarik_pid=
cleanup() {
  [ -n "$sonarik_pid" ] && kill -9 "$sonarik_pid" 2>/dev/null || true
  [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null || true
  rm -rf "$tmp"
}
trap cleanup EXIT
fail() { echo "FAIL: $*"; echo "--- log"; tail -n 40 "$data/sonarik.log" 2>/dev/null || true; exit 1; }

listeners=10   # listener i is connected from 2*i s to 2*i + 10 s after the server starts
# /admin/listclients lists the listeners of that moment; every other path is 404.
cat > "$tmp/server.py" <<'PY'
import http.server, sys, time
LISTENERS, PORT_FILE = int(sys.argv[1]), sys.argv[2]
t0 = time.monotonic()
class Handler(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        if not self.path.startswith("/admin/listclients"):
            self.send_error(404)
            return
        now = time.monotonic() - t0
        here = [i for i in range(LISTENERS) if 2 * i <= now < 2 * i + 10]
        rows = "".join(
            f"<listener id=\"{i}\"><IP>127.0.0.{i + 2}</IP><UserAgent>player-{i}</UserAgent>"
            f"<Connected>{int(now - 2 * i)}</Connected><ID>{i}</ID></listener>" for i in here)
        body = (f"<?xml version=\"1.0\"?><icestats><source mount=\"/live\"><Listeners>{len(here)}</Listeners>"
                f"{rows}</source></icestats>").encode()
        self.send_response(200)
        self.send_header("Content-Type", "text/xml")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)
    def log_message(self, *args):
        pass
server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
with open(PORT_FILE + ".tmp", "w") as f:
    f.write(str(server.server_address[1]))
import os; os.rename(PORT_FILE + ".tmp", PORT_FILE)
server.serve_forever()
PY
python3 "$tmp/server.py" "$listeners" "$tmp/port" & server_pid=$!
for _ in $(seq 50); do [ -s "$tmp/port" ] && break; sleep 0.1; done
port=$(cat "$tmp/port") || fail "imitation server did not start"
timetable_end=$(( $(date +%s) + 2 * listeners + 9 ))

# Poll every second; a listener missing for more than three seconds has left.
cat > "$data/config.json" <<JSON
{"stations":[{"id":"st1","name":"Test Radio"}],
 "streams":[{"id":"main","station_id":"st1","name":"Main","type":"icecast","host":"127.0.0.1","port":$port,"mount":"/live","sid":1,"admin_user":"admin","admin_pass":"pw","enabled":true}],
 "settings":{"poll_seconds":1,"session_gap_sec":3,"geo_auto_update":false,"geo_update_days":30}}
JSON

start() { "$exe" -data "$data" -addr 127.0.0.1:0 2>>"$tmp/stderr" & sonarik_pid=$!; }
polls() {
  local n=0 f
  for f in "$data"/samples/*.ndjson; do [ -e "$f" ] && n=$((n + $(wc -l < "$f"))); done
  echo "$n"
}

# Killed at random moments while the listeners come and go, restarted at once.
# Each run records at least one poll before its kill, so that a slow start on a
# busy machine cannot keep the program from ever seeing a listener.
kills=0
while [ "$(date +%s)" -lt "$timetable_end" ]; do
  before=$(polls)
  start
  for _ in $(seq 100); do [ "$(polls)" -gt "$before" ] && break; sleep 0.1; done
  sleep "$(( RANDOM % 16 ))e-1"
  kill -9 "$sonarik_pid"
  wait "$sonarik_pid" 2>/dev/null || true
  sonarik_pid=
  kills=$((kills + 1))
done

# Everyone has left: one last run closes what is still open, then stops in order.
before=$(polls)
start
for _ in $(seq 100); do [ "$(polls)" -gt "$before" ] && break; sleep 0.1; done
for _ in $(seq 150); do
  [ "$(cat "$data/active-sessions.json" 2>/dev/null)" = null ] && break
  sleep 0.2
done
kill -TERM "$sonarik_pid"
wait "$sonarik_pid" || fail "exit status $? after SIGTERM"
sonarik_pid=
[ "$(cat "$data/active-sessions.json")" = null ] || fail "sessions still open: $(cat "$data/active-sessions.json")"

# Every whole line of the sessions files, counted by listener and by ID; a
# line cut short by a kill does not parse and is no session.
python3 - "$data/sessions" "$listeners" <<'PY' || fail "sessions day files"
import collections, glob, json, sys
folder, listeners = sys.argv[1], int(sys.argv[2])
keys, ids = collections.Counter(), collections.Counter()
for name in glob.glob(folder + "/*.ndjson"):
    for line in open(name, encoding="utf-8"):
        try:
            s = json.loads(line)
        except ValueError:
            continue
        keys[s["key"]] += 1
        ids[s["id"]] += 1
        assert s["start"] <= s["end"], line
want = {f"main|ice|/live|{i}" for i in range(listeners)}
lost = sorted(want - set(keys))
doubled = sorted(k for k, n in keys.items() if n > 1) + sorted(i for i, n in ids.items() if n > 1)
strange = sorted(set(keys) - want)
if lost or doubled or strange:
    print(f"lost {lost}, written twice {doubled}, unknown {strange}")
    sys.exit(1)
PY
[ "$kills" -ge 5 ] || fail "only $kills kills"
echo "kill_recording_test: ok ($kills kills)"

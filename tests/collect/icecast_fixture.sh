#!/bin/sh
# A real icecast2 on 127.0.0.1 for tests: start a server with a generated
# config, feed a mount with a generated 440 Hz tone (lame, sent by curl as an
# HTTP PUT), attach listeners (curl with chosen agents and source addresses),
# and stop everything it started. Every process it starts is recorded in DIR.
#
#   icecast_fixture.sh start PORT DIR              server; waits until it answers. With
#                                                  PORT 0 the server takes a free port, which
#                                                  is printed and written to DIR/port
#   icecast_fixture.sh source PORT DIR MOUNT [TITLE]  a source on MOUNT; waits until it is listed
#   icecast_fixture.sh listener PORT DIR MOUNT AGENT ADDR   one listener from ADDR (127.0.0.N)
#   icecast_fixture.sh title PORT DIR MOUNT TITLE  sets the mount's title
#   icecast_fixture.sh stop DIR                    ends all of the above
#
# Credentials come from ICECAST_ADMIN_USER (admin), ICECAST_ADMIN_PASS
# (adminpass) and ICECAST_SOURCE_PASS (sourcepass).
set -eu

ADMIN_USER=${ICECAST_ADMIN_USER:-admin}
ADMIN_PASS=${ICECAST_ADMIN_PASS:-adminpass}
SOURCE_PASS=${ICECAST_SOURCE_PASS:-sourcepass}

die() { echo "icecast_fixture: $*" >&2; exit 1; }

# Waits up to about 30 s for a command to succeed: the whole test suite runs
# at once beside it, browsers and sanitized builds included.
wait_for() {
    i=0
    while ! ("$@") >/dev/null 2>&1; do
        i=$((i + 1))
        [ "$i" -lt 300 ] || return 1
        sleep 0.1
    done
}

admin_get() { # PORT PATH
    curl -sf -m 5 -u "$ADMIN_USER:$ADMIN_PASS" "http://127.0.0.1:$1$2"
}

# Fails at once when the server process has ended, so a bad start is not waited out.
server_up() { # PORT PID
    kill -0 "$2" 2>/dev/null || exit 1
    curl -sf -m 1 -o /dev/null "http://127.0.0.1:$1/status-json.xsl"
}

# The TCP port the process PID listens on, as the kernel reports its sockets
# (/proc/net/tcp: hexadecimal local address:port, state 0A is LISTEN, inode in
# column 10); nothing while it listens on none.
listening_port() { # PID
    inodes=$(ls -l "/proc/$1/fd" 2>/dev/null | sed -n 's/.*socket:\[\([0-9]*\)\]$/\1/p' | tr '\n' ' ')
    [ -n "$inodes" ] || return 1
    hex=$(awk -v inodes=" $inodes" '$4 == "0A" && index(inodes, " " $10 " ") { split($2, a, ":"); print a[2]; exit }' \
        /proc/net/tcp)
    [ -n "$hex" ] || return 1
    echo $((0x$hex))
}

mount_listed() { # PORT MOUNT
    admin_get "$1" "/admin/listmounts" | grep -q "mount=\"$2\""
}

write_config() { # PORT DIR
    cat >"$2/icecast.xml" <<EOF
<icecast>
  <location>Loopback</location>
  <admin>test@localhost</admin>
  <hostname>127.0.0.1</hostname>
  <limits>
    <clients>100</clients>
    <sources>8</sources>
    <queue-size>524288</queue-size>
    <client-timeout>30</client-timeout>
    <header-timeout>15</header-timeout>
    <source-timeout>10</source-timeout>
    <burst-size>65535</burst-size>
  </limits>
  <authentication>
    <source-password>$SOURCE_PASS</source-password>
    <relay-password>$SOURCE_PASS</relay-password>
    <admin-user>$ADMIN_USER</admin-user>
    <admin-password>$ADMIN_PASS</admin-password>
  </authentication>
  <listen-socket>
    <port>$1</port>
    <bind-address>127.0.0.1</bind-address>
  </listen-socket>
  <fileserve>1</fileserve>
  <paths>
    <basedir>/usr/share/icecast2</basedir>
    <logdir>$2/log</logdir>
    <webroot>/usr/share/icecast2/web</webroot>
    <adminroot>/usr/share/icecast2/admin</adminroot>
    <pidfile>$2/log/icecast.pid</pidfile>
  </paths>
  <logging>
    <accesslog>access.log</accesslog>
    <errorlog>error.log</errorlog>
    <loglevel>3</loglevel>
  </logging>
  <security>
    <chroot>0</chroot>
EOF
    # icecast refuses to run as root unless it is told whom to become.
    if [ "$(id -u)" = 0 ]; then
        cat >>"$2/icecast.xml" <<EOF
    <changeowner><user>nobody</user><group>nogroup</group></changeowner>
EOF
    fi
    cat >>"$2/icecast.xml" <<EOF
  </security>
</icecast>
EOF
}

# A 10-second mono 440 Hz tone at 64 kbit/s, made once per DIR.
make_tone() { # DIR
    [ -s "$1/tone.mp3" ] && return 0
    perl -e 'for my $i (0 .. 441000 - 1) { print pack("s<", int(8000 * sin(6.283185307 * 440 * $i / 44100))) }' \
        >"$1/tone.raw"
    lame --quiet -r -s 44.1 --bitwidth 16 --signed --little-endian -m m -b 64 "$1/tone.raw" "$1/tone.mp3" 2>/dev/null
    rm -f "$1/tone.raw"
}

cmd_start() { # PORT DIR
    command -v icecast2 >/dev/null 2>&1 || die "icecast2 is not installed"
    mkdir -p "$2/log"
    # icecast drops to nobody before it opens its logs, so nobody must reach them.
    if [ "$(id -u)" = 0 ]; then
        chmod 755 "$2"
        chown nobody:nogroup "$2/log"
    fi
    write_config "$1" "$2"
    icecast2 -c "$2/icecast.xml" >"$2/icecast.out" 2>&1 &
    server=$!
    echo "$server" >>"$2/pids"
    port=$1
    if [ "$port" = 0 ]; then
        wait_for listening_port "$server" ||
            die "icecast2 listened on no port within 30 s: $(cat "$2/icecast.out" "$2/log/error.log" 2>/dev/null | tail -n 5)"
        port=$(listening_port "$server")
        echo "$port" >"$2/port"
        echo "$port"
    fi
    wait_for server_up "$port" "$server" ||
        die "icecast2 did not answer on port $port within 30 s: $(cat "$2/icecast.out" "$2/log/error.log" 2>/dev/null | tail -n 5)"
}

cmd_source() { # PORT DIR MOUNT [TITLE]
    command -v lame >/dev/null 2>&1 || die "lame is not installed"
    make_tone "$2"
    # The tone repeats for as long as the source runs; curl sends it at about
    # its own bit rate so that the mount stays up.
    (
        while :; do cat "$2/tone.mp3" || exit 0; done |
            curl -sS -X PUT -u "source:$SOURCE_PASS" \
                -H "Content-Type: audio/mpeg" -H "Expect: 100-continue" \
                -H "ice-name: Sonarik test stream" -H "ice-genre: Test" \
                -H "ice-description: sine tone for tests" \
                -H "ice-audio-info: ice-samplerate=44100;ice-bitrate=64;ice-channels=1" \
                -A "sonarik-test-source/1.0" --limit-rate 16K -T - \
                "http://127.0.0.1:$1$3" >/dev/null
    ) 2>>"$2/source.err" &
    echo $! >>"$2/pids"
    wait_for mount_listed "$1" "$3" ||
        die "mount $3 did not come up: $(tail -n 5 "$2/source.err" "$2/log/error.log" 2>/dev/null)"
    if [ $# -ge 4 ]; then cmd_title "$1" "$2" "$3" "$4"; fi
}

# icecast takes a new title over with the next audio it reads: send it until
# the status page shows it.
title_set() { # PORT MOUNT TITLE
    admin_get "$1" "/admin/metadata?mount=$2&mode=updinfo&charset=UTF-8&song=$(urlencode "$3")" >/dev/null
    sleep 0.2
    curl -sf -m 5 "http://127.0.0.1:$1/status-json.xsl" | perl -e '
        my ($mount, $title) = @ARGV;
        $title =~ s/(["\\])/\\$1/g;
        local $/; my $json = <STDIN>;
        exit(index($json, "\"title\":\"$title\"") >= 0 ? 0 : 1);' "$2" "$3"
}

cmd_title() { # PORT DIR MOUNT TITLE
    wait_for title_set "$1" "$3" "$4" || die "setting the title of $3 failed"
}

cmd_listener() { # PORT DIR MOUNT AGENT ADDR
    curl -s -A "$4" --interface "$5" -o /dev/null "http://127.0.0.1:$1$3" &
    echo $! >>"$2/pids"
}

urlencode() {
    perl -e 'my $s = shift; $s =~ s/([^A-Za-z0-9._~-])/sprintf("%%%02X", ord($1))/ge; print $s' "$1"
}

any_alive() {
    for pid in "$@"; do kill -0 "$pid" 2>/dev/null && return 0; done
    return 1
}

cmd_stop() { # DIR
    [ -f "$1/pids" ] || return 0
    pids=$(cat "$1/pids")
    for pid in $pids; do
        # A source is a subshell feeding curl: end its children too.
        pkill -P "$pid" 2>/dev/null || true
        kill "$pid" 2>/dev/null || true
    done
    # A second for an orderly end, then no more patience.
    i=0
    while any_alive $pids && [ "$i" -lt 10 ]; do sleep 0.1; i=$((i + 1)); done
    for pid in $pids; do kill -9 "$pid" 2>/dev/null || true; done
    rm -f "$1/pids"
}

[ $# -ge 1 ] || die "usage: $0 start PORT DIR | source PORT DIR MOUNT [TITLE] | listener PORT DIR MOUNT AGENT ADDR | title PORT DIR MOUNT TITLE | stop DIR"
cmd=$1
shift
case "$cmd" in
start) [ $# -eq 2 ] || die "usage: start PORT DIR"; cmd_start "$@" ;;
source) [ $# -ge 3 ] || die "usage: source PORT DIR MOUNT [TITLE]"; cmd_source "$@" ;;
title) [ $# -eq 4 ] || die "usage: title PORT DIR MOUNT TITLE"; cmd_title "$@" ;;
listener) [ $# -eq 5 ] || die "usage: listener PORT DIR MOUNT AGENT ADDR"; cmd_listener "$@" ;;
stop) [ $# -eq 1 ] || die "usage: stop DIR"; cmd_stop "$@" ;;
*) die "unknown command $cmd" ;;
esac

#!/usr/bin/env bash
# The Debian package as an operator meets it: built by scripts/package.sh,
# installed with dpkg, its files and unit checked, the executable started the
# way the unit starts it (no systemd runs here), then removed, purged and
# installed again over the kept data. The machine is left as it was found.
set -euo pipefail
exe=$1
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
build="$(dirname "$exe")/package"
unit=/lib/systemd/system/sonarik.service
data=/var/lib/sonarik
tmp=$(mktemp -d)
made_data=
sonarik_pid=
skip() { echo "SKIP: $*"; exit 77; }
fail() { echo "FAIL: $*"; echo "--- log"; tail -n 20 "$data/sonarik.log" 2>/dev/null || true; exit 1; }
source "$source_dir/tests/e2e/wait_for.sh"
status() { dpkg-query -W -f='${Status}' sonarik 2>/dev/null || true; }
cleanup() {
  [ -z "$sonarik_pid" ] || kill -9 "$sonarik_pid" 2>/dev/null || true
  if [ -n "$made_data" ]; then
    [ -z "$(status)" ] || dpkg --purge sonarik >/dev/null 2>&1 || true
    rm -rf "$data" "$data.outside"
  fi
  rm -rf "$tmp"
}
trap cleanup EXIT
trap "exit 1" INT TERM

[ "$(id -u)" = 0 ] || skip "installing a package into the system needs root"
bash "$source_dir/scripts/package.sh" "$build" >"$tmp/package.log" 2>&1 || { tail -n 40 "$tmp/package.log"; fail "package.sh"; }
deb=$(tail -n 1 "$tmp/package.log")
version=$(sed -n 's/^project(sonarik VERSION \([0-9.]*\).*/\1/p' "$source_dir/CMakeLists.txt")
[ "$(basename "$deb")" = "sonarik_${version}_$(dpkg --print-architecture).deb" ] || fail "package name $deb"

# dpkg's database is the machine's: one run of this test at a time, and none
# while an operator's own Sonarik is installed.
exec 9>/tmp/sonarik-package-test.lock
flock 9
[ -z "$(status)" ] || skip "a sonarik package is installed on this machine"
[ ! -e "$data" ] || skip "$data exists on this machine"
! getent passwd sonarik >/dev/null || skip "a user sonarik exists on this machine"
made_data=1

# Other installs on the machine may hold dpkg's lock for a while.
dpkg_() {
  local out
  for _ in $(seq 150); do
    out=$(DEBIAN_FRONTEND=noninteractive dpkg "$@" 2>&1) && return 0
    [[ $out == *"lock"* ]] || { echo "$out"; return 1; }
    sleep 2
  done
  echo "$out"; return 1
}
install_deb() {
  dpkg_ -i "$deb" || DEBIAN_FRONTEND=noninteractive apt-get install -f -y -q -o DPkg::Lock::Timeout=300
  [ "$(status)" = "install ok installed" ] || fail "after dpkg -i: $(status)"
}

# Start and stop as the unit does: its ExecStart, its user, a clean
# environment, / as working directory; the port is a free one, which the
# program names on standard output.
serve() {
  local user url start
  user=$(sed -n 's/^User=//p' "$unit")
  read -ra start <<< "$(sed -n 's/^ExecStart=//p' "$unit")"
  (cd / && exec setpriv --reuid="$user" --regid="$user" --init-groups \
     env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME="$data" LANG=C.UTF-8 "${start[@]}" -addr 127.0.0.1:0) \
     >"$tmp/out" &
  sonarik_pid=$!
  url=$(wait_for_value "$tmp/out" "$listening_url_script" '"listening on" line') || fail "the program named no address"
  curl -sf -o "$tmp/page" "$url/" || fail "dashboard not served at $url"
  grep -q "v$version" "$tmp/page" || fail "dashboard of version $version not served at $url"
  kill -TERM "$sonarik_pid"
  wait "$sonarik_pid" || fail "exit status $? after SIGTERM"
  sonarik_pid=
  [ -z "$(find "$data" ! -user "$user")" ] || fail "files in $data not owned by $user"
}

install_deb
for f in /usr/bin/sonarik "$unit" /usr/share/man/man1/sonarik.1.gz \
         /usr/share/doc/sonarik/copyright /usr/share/doc/sonarik/changelog.gz; do
  dpkg -L sonarik | grep -qx "$f" || fail "$f is not in the package"
  [ -f "$f" ] || fail "$f is not installed"
done
[ -x /usr/bin/sonarik ] || fail "/usr/bin/sonarik is not executable"
depends=$(dpkg-query -W -f='${Depends}' sonarik)
[[ $depends == *adduser* && $depends == *libcurl* && $depends == *libc6* ]] || fail "Depends: $depends"
zcat /usr/share/man/man1/sonarik.1.gz | grep -q '^\.TH SONARIK 1 .*sonarik '"$version" || fail "man page"
systemd-analyze verify "$unit" 2>"$tmp/verify" || { cat "$tmp/verify"; fail "systemd-analyze verify"; }
grep -q sonarik "$tmp/verify" && { cat "$tmp/verify"; fail "systemd-analyze verify complains"; }
[ -L /etc/systemd/system/multi-user.target.wants/sonarik.service ] || fail "unit not enabled"
IFS=: read -r _ _ uid _ _ home shell <<< "$(getent passwd sonarik)"
[ "$uid" -lt 1000 ] && [ "$home" = "$data" ] && [ "$shell" = /usr/sbin/nologin ] || fail "user: $(getent passwd sonarik)"
[ "$(stat -c '%U %a' "$data")" = "sonarik 750" ] || fail "$data: $(stat -c '%U %a' "$data")"

# A first start makes the configuration; the geo download stays off, as the
# tests reach no server beyond this machine.
setpriv --reuid=sonarik --regid=sonarik --init-groups /usr/bin/sonarik -data "$data" -reset-password >/dev/null
setpriv --reuid=sonarik --regid=sonarik --init-groups \
  sed -i 's/"geo_auto_update": true/"geo_auto_update": false/' "$data/config.json"
serve
cp "$data/config.json" "$tmp/config.json"

# Removal keeps the data and the user; purge keeps the data and removes the
# user, the group and every trace of the unit.
dpkg_ -r sonarik || fail "dpkg -r"
[ ! -e /usr/bin/sonarik ] && [ ! -e "$unit" ] || fail "files left after dpkg -r"
cmp -s "$data/config.json" "$tmp/config.json" || fail "data changed by dpkg -r"
getent passwd sonarik >/dev/null || fail "user removed by dpkg -r"
dpkg_ --purge sonarik || fail "dpkg --purge"
[ -z "$(status)" ] || [[ $(status) == *not-installed* ]] || fail "after purge: $(status)"
cmp -s "$data/config.json" "$tmp/config.json" || fail "data changed by purge"
! getent passwd sonarik >/dev/null || fail "user left after purge"
! getent group sonarik >/dev/null || fail "group left after purge"
[ -z "$(find /etc/systemd/system /var/lib/systemd/deb-systemd-helper-enabled /var/lib/systemd/deb-systemd-helper-masked \
            -name 'sonarik*' 2>/dev/null)" ] || fail "unit state left after purge"

# Installed again, the kept data is handed to the new user, whatever id it
# gets, and used; an upgrade (the same package again) keeps it too. Links that
# whoever holds the old id planted hand nothing outside the data over.
chown -R 54321:54321 "$data"
echo outside > "$data.outside"
ln "$data.outside" "$data/hard-link"
ln -s "$data.outside" "$data/symbolic-link"
install_deb
[ "$(stat -c %u "$data.outside")" = 0 ] || fail "a linked file outside the data was handed over"
rm "$data/hard-link" "$data/symbolic-link" "$data.outside"
install_deb
cmp -s "$data/config.json" "$tmp/config.json" || fail "kept data changed by the new install"
serve
dpkg_ --purge sonarik || fail "final purge"
echo "package_test: ok ($(basename "$deb"))"

#!/usr/bin/env bash
# Installs everything the build, the tests and the benchmarks need, from
# Debian's packages and npm. Safe to run again: it only installs what is missing.
set -euo pipefail
cd "$(dirname "$0")/.."

export DEBIAN_FRONTEND=noninteractive
as_root() { if [ "$(id -u)" = 0 ]; then "$@"; else sudo "$@"; fi; }

packages=(
  build-essential cmake pkg-config git ca-certificates
  libcpp-httplib-dev libcurl4-openssl-dev libxml2-dev libsimdjson-dev libfmt-dev
  zlib1g-dev libarchive-dev libsodium-dev libssl-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  icecast2 lame curl sqlite3 libsqlite3-dev unzip zip wrk
  chromium mingw-w64 clang libclang-rt-14-dev python3 libglib2.0-bin
)
# A machine may bring its own Node.js; Debian's is taken only when there is none.
command -v npm >/dev/null 2>&1 || packages+=(nodejs npm)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  as_root apt-get update -q
  as_root apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

# The browser tests drive Debian's chromium with playwright-core (no browser download).
if [ ! -d tests/e2e/node_modules/playwright-core ]; then
  (cd tests/e2e && npm install --no-audit --no-fund --silent)
fi

# A real IPv4 country list from the npm registry, for the geo database's tests.
if [ ! -d tests/geo/real-data/node_modules/@ip-location-db/geo-whois-asn-country ]; then
  (cd tests/geo/real-data && npm install --no-audit --no-fund --silent)
fi

#!/usr/bin/env bash
# Installs what the tests and the benchmarks need on top of the build: the
# real peers (icecast2, chromium, sqlite3), nginx as the benchmarks' reference,
# the Windows cross compiler, clang for the fuzz targets, and the npm packages
# of the browser and geo tests.
set -euo pipefail
cd "$(dirname "$0")/.."

test_packages=(
  libgtest-dev libgmock-dev libbenchmark-dev
  # The HTTP client of the tests and the peer servers of the HTTP client's tests.
  libcpp-httplib-dev
  icecast2 lame curl sqlite3 libsqlite3-dev unzip zip wrk
  # The reference the live pages' benchmark measures against: a static file server.
  nginx
  chromium mingw-w64 clang libclang-rt-14-dev
  # gio launches the start-at-login entry the way a desktop session would.
  libglib2.0-bin
  # The package test: dpkg-shlibdeps and file (CPack), systemd-analyze verify (which also opens
  # the unit's man page) and a compiler cache for its Release build.
  dpkg-dev file systemd man-db ccache
  # promtool checks the answer of /metrics.
  prometheus
)
# A machine may bring its own Node.js; Debian's is taken only when there is none.
command -v npm >/dev/null 2>&1 || test_packages+=(nodejs npm)
bash scripts/setup.sh "${test_packages[@]}"

# The browser tests drive Debian's chromium with playwright-core (no browser download).
if [ ! -d tests/e2e/node_modules/playwright-core ]; then
  (cd tests/e2e && npm install --no-audit --no-fund --silent)
fi

# A real IPv4 country list from the npm registry, for the geo database's tests.
if [ ! -d tests/geo/real-data/node_modules/@ip-location-db/geo-whois-asn-country ]; then
  (cd tests/geo/real-data && npm install --no-audit --no-fund --silent)
fi

# DuckDB, the reference of the statistics benchmark (its native library ships in the package).
if [ ! -d bench/analytics/node_modules/@duckdb/node-api ]; then
  (cd bench/analytics && npm install --no-audit --no-fund --silent)
fi

#!/usr/bin/env bash
# Installs what building and running Sonarik needs, from Debian's packages;
# packages named as arguments are installed too (scripts/setup-test.sh passes
# the test tools). Safe to run again: it only installs what is missing.
set -euo pipefail
cd "$(dirname "$0")/.."

export DEBIAN_FRONTEND=noninteractive
as_root() { if [ "$(id -u)" = 0 ]; then "$@"; else sudo "$@"; fi; }

packages=(
  build-essential cmake pkg-config git ca-certificates
  libmicrohttpd-dev libcurl4-openssl-dev libxml2-dev libsimdjson-dev libfmt-dev
  zlib1g-dev libarchive-dev libsodium-dev libssl-dev
  # The flags the pages show: a public-domain set, scaled down at build time.
  iso-flags-png-320x240 python3 python3-pil
  "$@"
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  as_root apt-get update -q
  as_root apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

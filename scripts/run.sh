#!/usr/bin/env bash
# Builds Sonarik (Release) and starts it; arguments are passed on, e.g.
#   scripts/run.sh -data /srv/sonarik -addr 127.0.0.1:8777
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build -j"$(nproc)" --target sonarik
exec build/sonarik "$@"

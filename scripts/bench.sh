#!/usr/bin/env bash
# Builds the benchmarks (Release) and runs them; each prints its result as a
# ratio against a reference measured in the same run. Give module names
# (store, geo, sqlite, web) to run only those.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup-test.sh
cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DSONARIK_BENCH=ON >/dev/null
cmake --build build-bench -j"$(nproc)"
modules=("$@")
[ ${#modules[@]} -gt 0 ] || modules=($(ls bench))
for m in "${modules[@]}"; do
  [ -d "bench/$m" ] || continue
  for exe in build-bench/bench/"$m"/*_bench; do
    [ -x "$exe" ] || continue
    echo "== $m: $(basename "$exe")"
    "$exe"
  done
done

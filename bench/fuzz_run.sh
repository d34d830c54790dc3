#!/usr/bin/env bash
# One short, bounded run of a fuzz target, as the test command makes it (the
# long runs stay manual): TARGET for SECONDS on a fresh corpus grown from its
# seeds, SEEDS being a folder kept in the repository or a script that writes
# them. A crash, a leak, a failed property or an input slower than 10 s ends
# the run with libFuzzer's non-zero status and the input saved in WORK.
#   fuzz_run.sh TARGET SEEDS WORK SECONDS [libFuzzer options...]
set -euo pipefail
target=$1 seeds=$2 work=$3 seconds=$4
shift 4
rm -rf "$work"
mkdir -p "$work/corpus"
if [ -f "$seeds" ]; then
  bash "$seeds" "$work/seeds" >/dev/null
  seeds=$work/seeds
fi
"$target" "$work/corpus" "$seeds" -max_total_time="$seconds" -timeout=10 -print_final_stats=1 \
  -artifact_prefix="$work/" "$@"

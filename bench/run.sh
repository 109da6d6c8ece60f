#!/usr/bin/env bash
# Builds the benchmarks and prints each result as a ratio to the reference measured in the same
# run. Usage: bench/run.sh [benchmark-program ...] (default: all Google Benchmark programs).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh default >/dev/null
programs=("$@")
if ((${#programs[@]} == 0)); then
  mapfile -t programs < <(find build/bench -maxdepth 1 -type f -executable -name '*_bench' | sort)
fi
for program in "${programs[@]}"; do
  out=$(mktemp)
  "$program" --benchmark_repetitions=8 --benchmark_enable_random_interleaving=true --benchmark_report_aggregates_only=true \
    --benchmark_format=json --benchmark_out="$out" --benchmark_out_format=json >/dev/null
  node bench/ratios.mjs "$out"
  rm -f "$out"
done

#!/usr/bin/env bash
# Two builds of the platform layer side by side, in the same run: BEFORE's and AFTER's
# bare_tap_client (the floor: a client that receives a 48 kHz tap's IO cycles and does nothing)
# and tovrin-audio-tap capturing a tap, each against a daemon of its own (AFTER's daemon for all
# four, so that only the clients differ), for SECONDS (default 30) with nothing else added. CPU
# is each process's threads' run time from schedstat, as a share of one core. Build the older
# commit in a worktree of its own to get BEFORE (scripts/setup.sh default there).
#
#   bench/capture_cpu_compare.sh BEFORE_BUILD_DIR AFTER_BUILD_DIR [SECONDS]
set -euo pipefail
before=$1
after=$2
seconds=${3:-30}
source "$(dirname "$0")/capture_support.sh"
bench_directory compare
bench_world
names=(floorBefore floorAfter toolBefore toolAfter)
for name in "${names[@]}"; do bench_serve "$after/bin" "$name"; done
declare -A process
for build in before after; do
  dir=${!build}
  suffix=${build^}
  TOVRIN_SIM_SOCKET=$directory/floor$suffix.sock "$dir/bench/bare_tap_client" \
    --seconds $((seconds + 5)) >/dev/null &
  process[floor$suffix]=$!
  pids+=($!)
  mkfifo "$directory/$build.stdin"
  TOVRIN_SIM_SOCKET=$directory/tool$suffix.sock "$dir/bin/tovrin-audio-tap" --mode=tap \
    <"$directory/$build.stdin" >/dev/null 2>&1 &
  process[tool$suffix]=$!
  pids+=($!)
done
exec 3>"$directory/before.stdin" 4>"$directory/after.stdin"
sleep 2
declare -A start
for name in "${names[@]}"; do start[$name]=$(bench_cpu_nanoseconds "${process[$name]}"); done
sleep "$seconds"
for name in "${names[@]}"; do
  awk -v name="$name" -v a="${start[$name]}" -v b="$(bench_cpu_nanoseconds "${process[$name]}")" -v s="$seconds" \
    'BEGIN { printf "%-12s %.3f %% of one core\n", name, (b - a) / 1e7 / s }'
done

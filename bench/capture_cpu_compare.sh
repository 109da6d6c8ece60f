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
directory=$(mktemp -d /tmp/tovrin-compare.XXXXXX)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$directory"
}
trap cleanup EXIT
cat >"$directory/world.json" <<'JSON'
{"osVersion": "15.1.0",
 "processes": [{"pid": 9001, "runningOutput": true, "sound": {"tone": 1000, "level": 0.2}},
               {"pid": 9002, "runningOutput": true, "sound": {"noise": 0.05}}]}
JSON
cpu() {
  local total=0 task
  for task in /proc/"$1"/task/*; do total=$((total + $(cut -d' ' -f1 "$task/schedstat"))); done
  echo "$total"
}
names=(floorBefore floorAfter toolBefore toolAfter)
for name in "${names[@]}"; do
  "$after/bin/tovrin-sim" serve --socket "$directory/$name.sock" --world "$directory/world.json" \
    2>/dev/null &
  pids+=($!)
  "$after/bin/tovrin-sim" ctl --socket "$directory/$name.sock" ping --wait 5
done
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
for name in "${names[@]}"; do start[$name]=$(cpu "${process[$name]}"); done
sleep "$seconds"
for name in "${names[@]}"; do
  awk -v name="$name" -v a="${start[$name]}" -v b="$(cpu "${process[$name]}")" -v s="$seconds" \
    'BEGIN { printf "%-12s %.3f %% of one core\n", name, (b - a) / 1e7 / s }'
done

#!/usr/bin/env bash
# Instructions per IO cycle of a 48 kHz tap capture, counted by valgrind's callgrind, which the
# load of a shared machine does not change: tovrin-audio-tap capturing a tap and the floor,
# bench/bare_tap_client (the same IO cycles received through the platform layer, nothing done
# with them), each against a daemon of its own, both counted over the same window of SECONDS
# (default 20) after a few seconds of start-up. It prints each one's instructions, the tool's per
# frame, and the ratio of the two; the profiles stay in OUT_DIR (default a new directory under
# /tmp) for callgrind_annotate, per function.
#
#   bench/capture_instructions.sh [SECONDS] [BUILD_DIR] [OUT_DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-20}
build=${2:-build}
out=${3:-$(mktemp -d /tmp/tovrin-instructions.XXXXXX)}
mkdir -p "$out"
source bench/capture_support.sh
bench_directory callgrind
bench_world
for name in floor tool; do bench_serve "$build/bin" "$name"; done
TOVRIN_SIM_SOCKET=$directory/floor.sock valgrind --tool=callgrind \
  --callgrind-out-file="$out/floor.callgrind" "$build/bench/bare_tap_client" \
  --seconds $((seconds + 8)) >/dev/null 2>"$out/floor.log" &
floor=$!
pids+=($floor)
mkfifo "$directory/tool.stdin"
TOVRIN_SIM_SOCKET=$directory/tool.sock valgrind --tool=callgrind \
  --callgrind-out-file="$out/tool.callgrind" "$build/bin/tovrin-audio-tap" --mode=tap \
  <"$directory/tool.stdin" >"$out/tool.frames" 2>"$out/tool.log" &
tool=$!
pids+=($tool)
exec 3>"$directory/tool.stdin"
sleep 4
callgrind_control -z "$floor" >/dev/null 2>&1
callgrind_control -z "$tool" >/dev/null 2>&1
before=$(stat -c %s "$out/tool.frames")
sleep "$seconds"
callgrind_control -d "$floor" >/dev/null 2>&1
callgrind_control -d "$tool" >/dev/null 2>&1
after=$(stat -c %s "$out/tool.frames")
exec 3>&-
wait "$floor" "$tool" || true
total() { callgrind_annotate "$1" 2>/dev/null | awk '/PROGRAM TOTALS/ { gsub(",", "", $1); print $1 }'; }
floorIr=$(total "$out/floor.callgrind.1")
toolIr=$(total "$out/tool.callgrind.1")
# Frames of a 512-frame cycle at 48 kHz hold 170 or 171 samples after a 16-byte header.
awk -v f="$floorIr" -v t="$toolIr" -v bytes=$((after - before)) -v out="$out" 'BEGIN {
  frames = bytes / (16 + 2 * 512 / 3)
  printf "frames in the window  %.0f\n", frames
  printf "floor                 %d instructions, %.0f per cycle\n", f, f / frames
  printf "tool                  %d instructions, %.0f per cycle\n", t, t / frames
  printf "tool / floor          %.2f\n", t / f
  printf "profiles              %s/{floor,tool}.callgrind.1\n", out
}'

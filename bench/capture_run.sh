#!/usr/bin/env bash
# tovrin-audio-tap capturing on a simulated Mac for SECONDS (default 60) with the back-end MODE
# (default tap: one 48 kHz tap; sck: a 16 kHz mono screen-capture stream): the tool's CPU as a
# share of one core, its peak resident memory, and the same CPU figure for the daemon that feeds
# it (the reference measured in the same run: the simulated system doing its part of the work).
#
#   bench/capture_run.sh [SECONDS] [tap|sck]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
mode=${2:-tap}
bin=build/bin
source bench/capture_support.sh
bench_directory bench
bench_world
bench_serve "$bin" sim
daemon=${pids[-1]}
mkfifo "$directory/stdin"
TOVRIN_SIM_SOCKET=$directory/sim.sock "$bin/tovrin-audio-tap" --mode="$mode" <"$directory/stdin" \
  >"$directory/frames" 2>"$directory/stderr" &
tool=$!
pids+=($tool)
exec 3>"$directory/stdin"   # the parent stays alive: standard input open
sleep 2                     # past preparation and start

ticks() { awk "{print \$14 + \$15}" "/proc/$1/stat"; }
hz=$(getconf CLK_TCK)
toolStart=$(ticks $tool); daemonStart=$(ticks $daemon); bytesStart=$(stat -c %s "$directory/frames")
sleep "$seconds"
toolEnd=$(ticks $tool); daemonEnd=$(ticks $daemon); bytesEnd=$(stat -c %s "$directory/frames")
peak=$(awk '/VmHWM/ {print $2, $3}' "/proc/$tool/status")
node -e "
  const [t0, t1, d0, d1, b0, b1, hz, s] = process.argv.slice(1).map(Number);
  const pct = (a, b) => (100 * (b - a) / hz / s).toFixed(2);
  console.log('tovrin-audio-tap CPU while capturing: ' + pct(t0, t1) + ' % of one core over ' + s + ' s');
  console.log('tovrin-sim CPU feeding it: ' + pct(d0, d1) + ' % of one core');
  console.log('frame bytes per second: ' + ((b1 - b0) / s).toFixed(0) + ' (16 kHz mono 16-bit is 32000 plus headers)');
" "$toolStart" "$toolEnd" "$daemonStart" "$daemonEnd" "$bytesStart" "$bytesEnd" "$hz" "$seconds"
echo "tovrin-audio-tap peak resident memory: $peak; report lines: $(tr '\n' '|' <"$directory/stderr")"

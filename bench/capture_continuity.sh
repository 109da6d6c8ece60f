#!/usr/bin/env bash
# Continuity of a capture under load: tovrin-audio-tap records a 48 kHz tap for SECONDS (default
# 60), then a screen-capture stream for as long, with two busy loops beside them that keep both
# cores of a small machine busy. For each run it reports the cycles at each seam (the daemon's
# clock: delivered, caught up, skipped; the daemon's send: sent, dropped in transit; the tool's
# platform queue: dropped) and the audio lost, measured from the time stamps of the frames the
# tool wrote (a frame that starts later than the previous one ended leaves a hole).
#
# The tap run also measures CPU in the same window: the tool's, the daemon's that feeds it, and
# the floor, bench/bare_tap_client: a client that receives the same IO cycles through the
# platform layer (the same mono 48 kHz tap, aggregate device and IO proc on a serial queue) and
# does nothing with them. That floor is the honest one for the tool: both pay the same transport
# (socket, message decoding, the hand-off to the IO queue), so the ratio shows what the tool adds
# on top of receiving; a client that spoke the wire protocol itself would also charge the tool
# for the platform layer, which the tool cannot do without. The floor has a daemon of its own,
# so that the daemon's figure is for the tool's tap alone.
#
#   bench/capture_continuity.sh [SECONDS] [BIN_DIR] [BENCH_DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
bin=${2:-build/bin}
benchBin=${3:-build/bench}
source bench/capture_support.sh
bench_directory continuity
bench_world
bench_serve "$bin" sim
daemon=${pids[-1]}
bench_serve "$bin" floor

for _ in 1 2; do
  bash -c 'while :; do :; done' &
  pids+=($!)
done

# CPU time with the threads' ids: a thread that ends within the window would take its time with
# it, so the ids are compared at both ends and a changed set is reported beside the figure.
cpu() {
  echo "$(bench_cpu_nanoseconds "$1"):$(ls /proc/"$1"/task | sort -n | tr '\n' ,)"
}

# capture MODE: runs the tool for $seconds after 2 s of start-up, then closes its standard input
# and waits for it; leaves its frames, report lines and the inspection in $directory/MODE.*.
capture() {
  local mode=$1 tool floor=""
  mkfifo "$directory/$mode.stdin"
  TOVRIN_SIM_SOCKET=$directory/sim.sock "$bin/tovrin-audio-tap" --mode="$mode" \
    <"$directory/$mode.stdin" >"$directory/$mode.frames" 2>"$directory/$mode.stderr" &
  tool=$!
  pids+=($tool)
  exec 3>"$directory/$mode.stdin"
  if [[ $mode == tap ]]; then
    TOVRIN_SIM_SOCKET=$directory/floor.sock "$benchBin/bare_tap_client" \
      --seconds $((seconds + 4)) >"$directory/floor.json" &
    floor=$!
    pids+=($floor)
  fi
  sleep 2
  local t0 d0 f0=0: t1 d1 f1=0:
  t0=$(cpu $tool); d0=$(cpu $daemon); [[ -n $floor ]] && f0=$(cpu $floor)
  sleep "$seconds"
  t1=$(cpu $tool); d1=$(cpu $daemon); [[ -n $floor ]] && f1=$(cpu $floor)
  echo "$t0 $t1 $d0 $d1 $f0 $f1" >"$directory/$mode.cpu"
  exec 3>&-
  wait $tool || true
  [[ -n $floor ]] && wait $floor
  "$bin/tovrin-sim" ctl --socket "$directory/sim.sock" inspect >"$directory/$mode.inspect.json"
}

report() {  # report MODE
  node - "$1" "$directory" "$seconds" <<'JS'
const fs = require('node:fs');
const [mode, directory, seconds] = process.argv.slice(2);
const file = (suffix) => `${directory}/${mode}.${suffix}`;

// The frames: 16-byte header (magic, payload length, capture time in ms as f64), then 16 kHz
// mono 16-bit samples. A frame that starts more than a tolerance after the previous one ended
// leaves a hole of audio lost.
const frames = fs.readFileSync(file('frames'));
const toleranceMs = 2;
let offset = 0, count = 0, samples = 0, lostMs = 0, holes = 0, largestMs = 0;
let previousEnd = null, firstStart = null;
while (offset + 16 <= frames.length) {
  const length = frames.readUInt32LE(offset + 4);
  const startMs = frames.readDoubleLE(offset + 8);
  const n = length / 2;
  if (previousEnd !== null && startMs - previousEnd > toleranceMs) {
    const hole = startMs - previousEnd;
    lostMs += hole; holes += 1; largestMs = Math.max(largestMs, hole);
  }
  if (firstStart === null) firstStart = startMs;
  previousEnd = startMs + n / 16;
  count += 1; samples += n; offset += 16 + length;
}
const spanMs = previousEnd === null ? 0 : previousEnd - firstStart;

// The seams, from the inspection: the tool's objects, live or ended.
const inspection = JSON.parse(fs.readFileSync(file('inspect.json'), 'utf8'));
const objects = inspection.clients.filter((c) => c.name === 'tovrin-audio-tap')
  .flatMap((c) => [...c.live, ...c.destroyed, ...c.reclaimed]);
const sum = (kind, key) => objects.filter((o) => o.kind === kind)
  .reduce((total, o) => total + (o.detail?.[key] ?? 0), 0);
const clockKind = mode === 'tap' ? 'aggregate-device' : 'stream';
const sendKind = mode === 'tap' ? 'io-proc' : 'stream';
const sent = mode === 'tap' ? sum('io-proc', 'cyclesSent') : sum('stream', 'buffersSent');

console.log(`${mode === 'tap' ? 'Tap (48 kHz, 512-frame cycles)' : 'Stream (1024-frame buffers)'} capture, ${seconds} s under two busy loops:`);
console.log(`  daemon clock: ${sum(clockKind, 'cycles')} cycles delivered, ${sum(clockKind, 'caughtUp')} caught up late, ` +
  `${sum(clockKind, 'skippedLate')} skipped beyond the bound, ${sum(clockKind, 'droppedByFault')} dropped by a scripted fault`);
console.log(`  daemon send: ${sent} sent, ${sum(sendKind, 'droppedInTransit')} dropped in transit`);
console.log(`  platform queue: ${sum(sendKind, 'droppedByClient')} dropped`);
console.log(`  frames: ${count}, ${(samples / 16).toFixed(0)} ms of audio over ${spanMs.toFixed(0)} ms of time stamps; ` +
  `audio lost: ${lostMs.toFixed(1)} ms in ${holes} holes (largest ${largestMs.toFixed(1)} ms)`);
console.log(`  report lines: ${fs.readFileSync(file('stderr'), 'utf8').trim().split('\n').join(' | ')}`);

const [t0, t1, d0, d1, f0, f1] = fs.readFileSync(file('cpu'), 'utf8').trim().split(' ')
  .map((field) => field.split(':'));
const pct = (a, b) => 100 * (Number(b[0]) - Number(a[0])) / 1e9 / Number(seconds) +
  (a[1] === b[1] ? '' : ' (threads changed in the window: ' + a[1] + ' -> ' + b[1] + ')');
const tool = pct(t0, t1), daemon = pct(d0, d1);
console.log(`  CPU over ${seconds} s: tovrin-audio-tap ${parseFloat(tool).toFixed(3)} % of one core${tool.replace(/^[^ ]*/, '')}, ` +
  `the daemon feeding it ${parseFloat(daemon).toFixed(3)} % (tool / daemon ${(parseFloat(tool) / parseFloat(daemon)).toFixed(2)})`);
if (mode === 'tap') {
  const floor = pct(f0, f1);
  const received = JSON.parse(fs.readFileSync(`${directory}/floor.json`, 'utf8')).cycles;
  console.log(`  floor (bare_tap_client, ${received} cycles received): ${parseFloat(floor).toFixed(3)} % of one core${floor.replace(/^[^ ]*/, '')}; ` +
    `tool / floor ${(parseFloat(tool) / parseFloat(floor)).toFixed(2)}`);
}
JS
}

capture tap
capture sck
report tap
report sck

#!/usr/bin/env bash
# The simulated audio server's figures: IO pacing seen by a client over a run (default 60 s),
# the daemon's CPU while it serves that one 48 kHz tap, and the property read round trip.
#
#   bench/core_audio_bench.sh [BUILD_DIR] [SECONDS]
#
# Pacing is quoted against clock_nanosleep on the same schedule, measured in the same run; the
# round trip against a bare Unix-socket ping-pong of the same sizes, also in the same run.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
seconds=${2:-60}
work=$(mktemp -d)
trap 'kill "$daemon" 2>/dev/null || true; rm -rf "$work"' EXIT
chmod 700 "$work"
cat >"$work/world.json" <<'JSON'
{"processes": [{"pid": 4242, "bundleId": "com.example.browser", "runningOutput": true,
                "sound": {"tone": 440.0, "level": 0.25}}],
 "defaultOutput": {"sampleRate": 48000}}
JSON
"$build/bin/tovrin-sim" serve --socket "$work/sim.sock" --world "$work/world.json" 2>/dev/null &
daemon=$!
"$build/bin/tovrin-sim" ctl --socket "$work/sim.sock" ping --wait 5

# utime + stime of a process, in clock ticks.
cpu_ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }
ticks_per_second=$(getconf CLK_TCK)

before=$(cpu_ticks "$daemon")
started=$(date +%s.%N)
TOVRIN_SIM_SOCKET="$work/sim.sock" "$build/bench/core_audio_pacing" --seconds "$seconds" >"$work/pacing.json"
ended=$(date +%s.%N)
after=$(cpu_ticks "$daemon")

node - "$work/pacing.json" "$before" "$after" "$ticks_per_second" "$started" "$ended" <<'JS'
const [file, before, after, hz, started, ended] = process.argv.slice(2);
const pacing = JSON.parse(require('node:fs').readFileSync(file, 'utf8'));
const elapsed = Number(ended) - Number(started);
const daemonCpu = 100 * (Number(after) - Number(before)) / Number(hz) / elapsed;
const { lateness, referenceLateness } = pacing;
console.log(`IO pacing over ${pacing.seconds} s, ${pacing.cycles} cycles of ${pacing.periodUs.toFixed(0)} us:`);
console.log(`  cycle start - schedule: p50 ${lateness.p50Us.toFixed(0)} us, p99 ${lateness.p99Us.toFixed(0)} us, max ${lateness.maxUs.toFixed(0)} us`);
console.log(`  reference (clock_nanosleep to the same schedule): p50 ${referenceLateness.p50Us.toFixed(0)} us, p99 ${referenceLateness.p99Us.toFixed(0)} us, max ${referenceLateness.maxUs.toFixed(0)} us`);
console.log(`  p99 ratio to the reference: ${pacing.p99RatioToReference.toFixed(2)}`);
console.log(`  bunching: ${pacing.bunchedStarts} starts within half a period of an on-time one (bursts); ` +
  `${pacing.closeStartsAfterALateOne} within half a period of a late one; closest spacing ${pacing.minSpacingUs.toFixed(0)} us; ` +
  `cycles skipped by the server after a late wake-up ${pacing.cyclesSkippedByServer}`);
console.log(`Daemon CPU serving one ${pacing.sampleRate} Hz tap: ${daemonCpu.toFixed(2)} % of one core over ${elapsed.toFixed(1)} s (client: ${pacing.clientCpuPercentOfOneCore.toFixed(2)} %)`);
JS

out="$work/property.json"
"$build/bench/core_audio_property_bench" --benchmark_repetitions=5 --benchmark_report_aggregates_only=true \
  --benchmark_format=json --benchmark_out="$out" --benchmark_out_format=json >/dev/null
node bench/ratios.mjs "$out"
node -e '
const report = JSON.parse(require("node:fs").readFileSync(process.argv[1], "utf8"));
for (const b of report.benchmarks.filter((b) => b.aggregate_name === "median")) {
  console.log(`  ${b.run_name}: per-read p50 ${b.p50_us.toFixed(1)} us, p99 ${b.p99_us.toFixed(1)} us (medians of 5 repetitions)`);
}' "$out"

#!/usr/bin/env bash
# tovrin-mic-watch at rest: a simulated Mac with 500 process objects, 20 of them running input,
# and nothing changing. Prints the tool's CPU over SECONDS (default 60) as a share of one core,
# its peak resident memory, and the same CPU figure for the daemon that answers it.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
bin=build/bin
directory=$(mktemp -d /tmp/tovrin-bench.XXXXXX)
trap 'kill $daemon $tool 2>/dev/null || true; wait 2>/dev/null || true; rm -rf "$directory"' EXIT

node -e '
  const processes = [], applications = [];
  for (let i = 0; i < 500; i++) {
    const pid = 20000 + i;
    processes.push({ pid, bundleId: `com.example.app${i}`, runningInput: i % 25 === 0, runningOutput: i % 2 === 0 });
    applications.push({ pid, bundleId: `com.example.app${i}`, name: `App ${i}` });
  }
  process.stdout.write(JSON.stringify({ osVersion: "15.1.0", processes, applications }));
' >"$directory/world.json"

"$bin/tovrin-sim" serve --socket "$directory/sim.sock" --world "$directory/world.json" 2>/dev/null &
daemon=$!
"$bin/tovrin-sim" ctl --socket "$directory/sim.sock" ping --wait 5
mkfifo "$directory/stdin"
TOVRIN_SIM_SOCKET=$directory/sim.sock "$bin/tovrin-mic-watch" <"$directory/stdin" >"$directory/out" 2>/dev/null &
tool=$!
exec 3>"$directory/stdin"   # the parent stays alive: standard input open
sleep 2                     # past the first tick and start-up

ticks() { awk "{print \$14 + \$15}" "/proc/$1/stat"; }
hz=$(getconf CLK_TCK)
toolStart=$(ticks $tool); daemonStart=$(ticks $daemon)
sleep "$seconds"
toolEnd=$(ticks $tool); daemonEnd=$(ticks $daemon)
echo "tool user/system ticks: $(awk "{print \$14, \$15}" /proc/$tool/stat)"
peak=$(awk '/VmHWM/ {print $2, $3}' "/proc/$tool/status")
lines=$(wc -l <"$directory/out")
node -e "
  const [t0, t1, d0, d1, hz, s] = process.argv.slice(1).map(Number);
  const pct = (a, b) => (100 * (b - a) / hz / s).toFixed(2);
  console.log('tovrin-mic-watch CPU at rest: ' + pct(t0, t1) + ' % of one core over ' + s + ' s');
  console.log('tovrin-sim CPU answering it: ' + pct(d0, d1) + ' % of one core');
" "$toolStart" "$toolEnd" "$daemonStart" "$daemonEnd" "$hz" "$seconds"
echo "tovrin-mic-watch peak resident memory: $peak; lines written: $lines"

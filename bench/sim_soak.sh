#!/usr/bin/env bash
# Soak of the simulated Mac: CLIENTS client processes (default 100) for SECONDS (default 300)
# doing property reads, listener churn and IO against one tovrin-sim daemon, a random one
# SIGKILLed and replaced about every KILL_MS milliseconds (default 1000). Prints the driver's
# figures (requests per second, latency percentiles, IO cycles, kills, errors) and the
# daemon's resident memory and open descriptors at the start, at the end of the load, and once
# the last client has gone, with its peak resident memory (the memory it gives back once clients
# have gone is the difference between the peak and the last figure).
#
#   bench/sim_soak.sh [SECONDS] [CLIENTS] [KILL_MS]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-300}
clients=${2:-100}
killMs=${3:-1000}
scripts/setup.sh default >/dev/null
bin=build/bin
directory=$(mktemp -d /tmp/tovrin-soak.XXXXXX)
trap 'kill $daemon 2>/dev/null || true; wait 2>/dev/null || true; rm -rf "$directory"' EXIT

# Two processes playing sound and a handful of applications, as a desktop would have.
cat >"$directory/world.json" <<'WORLD'
{"processes": [{"pid": 4242, "bundleId": "com.example.browser", "runningOutput": true,
                "sound": {"tone": 440, "level": 0.25}},
               {"pid": 4343, "bundleId": "com.example.call", "runningInput": true,
                "runningOutput": true, "sound": {"noise": 0.1}}],
 "applications": [{"pid": 4242, "bundleId": "com.example.browser", "name": "Browser"},
                  {"pid": 4343, "bundleId": "com.example.call", "name": "Call"}]}
WORLD

"$bin/tovrin-sim" serve --socket "$directory/sim.sock" --world "$directory/world.json" \
  2>"$directory/daemon.err" &
daemon=$!
"$bin/tovrin-sim" ctl --socket "$directory/sim.sock" ping --wait 5

state() {
  local rss peak fds
  rss=$(awk '/VmRSS/ {print $2}' "/proc/$daemon/status")
  peak=$(awk '/VmHWM/ {print $2}' "/proc/$daemon/status")
  fds=$(ls "/proc/$daemon/fd" | wc -l)
  echo "{\"rssKiB\": $rss, \"peakRssKiB\": $peak, \"fds\": $fds}"
}
atStart=$(state)
driverOut=$directory/driver.json
# The load's end state is sampled just before the clients stop.
( sleep "$(awk "BEGIN {print $seconds - 1}")"; state >"$directory/end.json" ) &
sampler=$!
status=0
build/bench/sim_soak --socket "$directory/sim.sock" --clients "$clients" --seconds "$seconds" \
  --kill-every-ms "$killMs" >"$driverOut" || status=$?
wait $sampler || true
# The daemon notices the last clients going, and gives their memory back within a second.
sleep 3
afterwards=$(state)
"$bin/tovrin-sim" ctl --socket "$directory/sim.sock" ping
inspected=$("$bin/tovrin-sim" ctl --socket "$directory/sim.sock" inspect | node -e '
  let text = ""; process.stdin.on("data", (c) => text += c).on("end", () => {
    const report = JSON.parse(text);
    const live = report.clients.reduce((n, c) => n + c.live.length, 0);
    console.log(JSON.stringify({ clientsKept: report.clients.length,
      forgottenClients: report.forgottenClients, liveObjects: live }));
  });')
echo "driver: $(cat "$driverOut")"
echo "daemon at start: $atStart"
echo "daemon at the end of the load: $(cat "$directory/end.json")"
echo "daemon once every client has gone: $afterwards"
echo "inspection afterwards: $inspected"
echo "daemon's standard error: $(wc -l <"$directory/daemon.err") lines"
exit $status

#!/usr/bin/env bash
# The main job on the simulator: starts a simulated Mac, runs the capture tool against it the
# way the host application does, and shows what the host would see.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh default >/dev/null

bin=build/bin
directory=$(mktemp -d /tmp/tovrin-demo.XXXXXX)   # mode 0700
export TOVRIN_SIM_SOCKET=$directory/sim.sock
"$bin/tovrin-sim" serve --socket "$TOVRIN_SIM_SOCKET" 2>/dev/null &
daemon=$!
trap 'kill $daemon 2>/dev/null; wait $daemon 2>/dev/null; rm -rf "$directory"' EXIT
"$bin/tovrin-sim" ctl ping --wait 5

run() {
  echo "\$ tovrin-audio-tap $*"
  set +e
  "$bin/tovrin-audio-tap" "$@" </dev/null >"$directory/frames" 2>"$directory/stderr"
  local status=$?
  set -e
  sed 's/^/  stderr: /' "$directory/stderr"
  echo "  stdout: $(stat -c %s "$directory/frames") bytes; exit status $status"
}

for version in 13.6.0 14.3.1 15.1.0; do
  "$bin/tovrin-sim" ctl merge "{\"osVersion\":\"$version\"}"
  echo "== simulated macOS $version"
  run --probe
  run --mode=tap
  run
done
echo "== a bad argument"
run --mode=TAP
echo "== tovrin-mic-watch while an application starts and stops recording"
ctl() { "$bin/tovrin-sim" ctl "$@" >/dev/null; }
mkfifo "$directory/stdin"
"$bin/tovrin-mic-watch" <"$directory/stdin" >"$directory/mic" 2>"$directory/mic-stderr" &
watcher=$!
exec 3>"$directory/stdin"   # the host is alive while this stays open
sleep 1.5
ctl do add-application '{"pid": 4242, "bundleId": "com.example.browser", "name": "Browser"}'
ctl do add-process '{"pid": 4242, "bundleId": "com.example.browser", "runningInput": true}'
sleep 1.5
ctl do set-process '{"pid": 4242, "runningOutput": true}'
sleep 1.5
ctl do remove-process '{"pid": 4242}'
sleep 1.5
exec 3>&-                   # the host goes away: the monitor ends with status 0
wait $watcher && status=0 || status=$?
sed 's/^/  stderr: /' "$directory/mic-stderr"
sed 's/^/  stdout: /' "$directory/mic"
echo "  exit status $status"

echo "== what the tools asked the simulated system"
"$bin/tovrin-sim" ctl inspect --text

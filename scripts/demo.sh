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
echo "== what the tools asked the simulated system"
"$bin/tovrin-sim" ctl inspect --text

# What the capture benchmarks share, sourced by them: a scratch directory whose processes are
# killed and whose files are removed on exit, the world they capture, a daemon per socket, and
# a process's CPU time.
#
#   source "$(dirname "$0")/capture_support.sh"
#   bench_directory continuity        # $directory, $pids, and the exit trap
#   bench_world                       # $directory/world.json
#   bench_serve build/bin sim         # a daemon on $directory/sim.sock, its pid last in $pids

bench_directory() {  # bench_directory NAME
  directory=$(mktemp -d "/tmp/tovrin-$1.XXXXXX")
  pids=()
  trap bench_cleanup EXIT
}

bench_cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$directory"
}

# Two applications playing at once: a tone and noise, neither of them the product's.
bench_world() {
  cat >"$directory/world.json" <<'JSON'
{"osVersion": "15.1.0",
 "processes": [{"pid": 9001, "bundleId": "com.example.browser", "runningOutput": true,
                "sound": {"tone": 1000, "level": 0.2}},
               {"pid": 9002, "bundleId": "com.example.music", "runningOutput": true,
                "sound": {"noise": 0.05}}]}
JSON
}

bench_serve() {  # bench_serve BIN_DIR NAME: a daemon of BIN_DIR on $directory/NAME.sock
  "$1/tovrin-sim" serve --socket "$directory/$2.sock" --world "$directory/world.json" \
    2>"$directory/$2.log" &
  pids+=($!)
  "$1/tovrin-sim" ctl --socket "$directory/$2.sock" ping --wait 5 >/dev/null
}

# CPU time of a process in nanoseconds: the sum of its threads' run time from schedstat, which
# is exact where /proc/PID/stat counts whole clock ticks (10 ms, as much as a second of a tap's
# IO costs).
bench_cpu_nanoseconds() {  # bench_cpu_nanoseconds PID
  local total=0 task
  for task in /proc/"$1"/task/*; do total=$((total + $(cut -d' ' -f1 "$task/schedstat"))); done
  echo "$total"
}

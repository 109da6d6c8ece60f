#!/usr/bin/env bash
# Runs the libFuzzer targets for SECONDS each (default 300): the simulator's message decoder and
# the daemon's request dispatch, and the capture tool's sample-buffer conversion. Name targets to
# run only those. Each keeps its corpus in build-fuzz/corpus/<target>, so later runs start from
# what earlier ones found.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-300}
shift || true
targets=("$@")
((${#targets[@]})) || targets=(message_decoder_fuzz request_dispatch_fuzz pcm16_fuzz)
CC=clang CXX=clang++ cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DTOVRIN_BUILD_FUZZ=ON -DTOVRIN_BUILD_TESTS=OFF -DTOVRIN_BUILD_BENCH=OFF \
  -DTOVRIN_SANITIZE=address,undefined >/dev/null
cmake --build build-fuzz --target "${targets[@]}" -j "$(nproc)"
for target in "${targets[@]}"; do
  # Crash inputs go beside the corpus, never into the source tree.
  mkdir -p "build-fuzz/corpus/$target" "build-fuzz/artifacts/$target"
  # The dispatch target keeps one daemon, with its inspection and world, across inputs on
  # purpose, so libFuzzer's per-input leak check (allocations against frees) would fire on
  # every input; the sanitizer builds of the tests check for leaks instead. It runs a few
  # hundred inputs a second at best, too few for libFuzzer to grow the input length slowly.
  case $target in
    request_dispatch_fuzz) flags=(-max_len=16384 -len_control=0 -detect_leaks=0) ;;
    *) flags=(-max_len=4096) ;;
  esac
  echo "fuzz: $target for $seconds s"
  "build-fuzz/fuzz/$target" -max_total_time="$seconds" "${flags[@]}" -print_final_stats=1 \
    -artifact_prefix="build-fuzz/artifacts/$target/" \
    "build-fuzz/corpus/$target"
done

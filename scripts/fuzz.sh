#!/usr/bin/env bash
# Runs the libFuzzer target of the simulator's message decoder for SECONDS (default 300).
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-300}
CC=clang CXX=clang++ cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DTOVRIN_BUILD_FUZZ=ON -DTOVRIN_BUILD_TESTS=OFF -DTOVRIN_BUILD_BENCH=OFF >/dev/null
cmake --build build-fuzz --target message_decoder_fuzz -j "$(nproc)"
mkdir -p build-fuzz/corpus
build-fuzz/fuzz/message_decoder_fuzz -max_total_time="$seconds" -max_len=4096 build-fuzz/corpus

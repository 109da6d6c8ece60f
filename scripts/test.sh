#!/usr/bin/env bash
# Every test of the project, from a fresh machine: installs what is missing, builds the
# default preset and runs its unit, end-to-end and slow tests, then builds the sanitizer presets
# and runs the tests that they cover.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh default
scripts/format.sh --check
ctest --preset default -j 2

scripts/setup.sh asan-ubsan
ctest --preset asan-ubsan -L unit -j 2

scripts/setup.sh tsan
ctest --preset tsan -L unit -j 2

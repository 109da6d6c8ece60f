#!/usr/bin/env bash
# Every test of the project, from a fresh machine: installs what is missing, builds the
# default preset, checks the formatting and compiles the host library's type test, runs the
# default preset's unit, end-to-end, slow and install tests (the host library packed with this
# build, installed outside the checkout and used by its name), then builds the sanitizer presets
# and runs the tests that they cover: under ASan+UBSan the unit and the end-to-end tests but the
# slow ones, which wait out the tools' real bounds and run in the default build (the tools, the
# daemon and the probe are all sanitized builds there; only the addon's load tests skip, since
# a plain node cannot load a sanitized module), under TSan the unit tests.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh default
scripts/format.sh --check
npx --no-install tsc -p tests/types
ctest --preset default -j 2

scripts/setup.sh asan-ubsan
ctest --preset asan-ubsan -L 'unit|e2e' -LE slow -j 2

scripts/setup.sh tsan
ctest --preset tsan -L unit -j 2

#!/usr/bin/env bash
# Installs what the project needs on a fresh Debian 12 machine (run as root), then configures
# and builds the given CMake preset (default: "default"). Safe to run again: it installs only
# what is missing. Each step says its name and, at its end, how long it took.
set -euo pipefail
cd "$(dirname "$0")/.."

step_started=$SECONDS
step() {
  echo "setup: $1"
  step_started=$SECONDS
}
step_done() { echo "setup: $1 in $((SECONDS - step_started)) s"; }

step 'checking the packages'
packages=(build-essential cmake pkg-config clang libclang-rt-14-dev
          libgtest-dev libgmock-dev googletest libbenchmark-dev
          nlohmann-json3-dev libsoxr-dev procps clang-format espeak-ng sox)
missing=()
for package in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' || missing+=("$package")
done
if ((${#missing[@]})); then
  echo "setup: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq "${missing[@]}" >/dev/null
fi
step_done 'packages ready'

if ! command -v node >/dev/null || (( $(node -p 'process.versions.node.split(".")[0]') < 20 )); then
  echo "setup: Node.js 20 or later is required (node:test, Node-API 8)" >&2
  exit 1
fi

if ! command -v npm >/dev/null; then
  echo "setup: npm is required (it installs the formatter of the JavaScript); it comes with Node.js" >&2
  exit 1
fi
# The development tools of package-lock.json (Prettier), at their pinned versions. npm ci starts
# node_modules afresh, so it runs only when the lock file changed since the last install.
if [[ ! -f node_modules/.package-lock.json || package-lock.json -nt node_modules/.package-lock.json ]]; then
  step 'installing the Node development tools'
  npm ci --no-audit --no-fund --loglevel=error
  step_done 'Node development tools ready'
fi

preset=${1:-default}
step "configuring the $preset preset"
cmake --preset "$preset" >/dev/null
step_done 'configured'
step "building the $preset preset"
cmake --build --preset "$preset" -j "$(nproc)"
step_done 'built'

#!/usr/bin/env bash
# Makes the host library's npm package with the binaries built for this machine inside it, so
# that an application installs one tarball (npm install PATH.tgz) and needs no checkout:
#
#   scripts/package.sh [--build-dir DIR] [OUT_DIR]
#
# Without --build-dir it builds the default preset first (scripts/setup.sh default; only what
# changed is rebuilt) and takes its binaries; with it, it takes DIR's binaries as they are. The
# tarball goes to OUT_DIR (default build/package/) and its path is the last line printed.
#
# The package is made from a copy of host/: the binaries go into the copy's native/ folder, where
# the library looks for them once installed, and never into the checkout, whose own host/native/
# would otherwise win over build/ and go stale with the next build. Debug information is left
# out of the copies (the symbols stay, for backtraces): it is most of their size.
set -euo pipefail
cd "$(dirname "$0")/.."

usage() { echo "usage: scripts/package.sh [--build-dir DIR] [OUT_DIR]" >&2; }

build_dir=
out_dir=build/package
while (($#)); do
  case $1 in
    --build-dir)
      (($# >= 2)) || { usage; exit 2; }
      build_dir=$2
      shift 2
      ;;
    -h | --help) usage; exit 0 ;;
    -*) usage; exit 2 ;;
    *) out_dir=$1; shift ;;
  esac
done

if [[ -z $build_dir ]]; then
  scripts/setup.sh default >&2
  build_dir=build
fi
build_dir=$(cd "$build_dir" && pwd)

# A sanitized build needs its sanitizer's runtime loaded before it; an application's node does
# not do that for the addon, and its users would pay for the checks in every run.
sanitize=$(sed -n 's/^TOVRIN_SANITIZE:STRING=//p' "$build_dir/CMakeCache.txt" 2>/dev/null || true)
if [[ -n $sanitize ]]; then
  echo "package: $build_dir is built with -fsanitize=$sanitize; package a plain build (the default preset)" >&2
  exit 1
fi

# What the library runs or loads: the two tools, the simulator daemon of its test kit, and the
# panel addon with the library it is linked to (found beside it through its $ORIGIN run path).
binaries=(bin/tovrin-audio-tap bin/tovrin-mic-watch bin/tovrin-sim lib/tovrin-panel.node lib/libtovrin-appkit-sim.so)
for binary in "${binaries[@]}"; do
  if [[ ! -f $build_dir/$binary ]]; then
    echo "package: $build_dir/$binary is missing; build the default preset (scripts/setup.sh default)" >&2
    exit 1
  fi
done

stage=$(mktemp -d "${TMPDIR:-/tmp}/tovrin-package-XXXXXX")
trap 'rm -rf "$stage"' EXIT
cp -R host "$stage/host"
rm -rf "$stage/host/native" "$stage/host/node_modules"
mkdir -p "$stage/host/native/bin" "$stage/host/native/lib"
for binary in "${binaries[@]}"; do
  if command -v strip >/dev/null; then
    strip --strip-debug -o "$stage/host/native/$binary" "$build_dir/$binary"
  else
    cp "$build_dir/$binary" "$stage/host/native/$binary"
  fi
done

mkdir -p "$out_dir"
out_dir=$(cd "$out_dir" && pwd)
# npm pack prints the tarball's file name last on standard output; its notices go to standard
# error.
tarball=$(cd "$stage/host" && npm pack --silent --pack-destination "$out_dir" | tail -n 1)
echo "$out_dir/$tarball"

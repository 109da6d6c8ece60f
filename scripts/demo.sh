#!/usr/bin/env bash
# The main job on the simulator: a simulated Mac plays the product's own sounds and other
# applications' sounds; tovrin-audio-tap records it as the host does. Writes the capture to
# build/demo/capture.wav and a spectrogram to build/demo/capture.png, prints what was captured
# and what was left out, then shows the restart contract (exit status 75).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh default >/dev/null

out=build/demo
mkdir -p "$out"
# A short spoken sentence for the simulated browser to play.
espeak-ng -s 150 -w "$out/speech.wav" \
  "This is the browser speaking. The capture tool records me, but not the product's own sounds."
node scripts/demo.mjs "$(realpath "$out/speech.wav")" "$out"

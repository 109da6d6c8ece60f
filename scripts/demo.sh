#!/usr/bin/env bash
# The main job on the simulator: a simulated Mac plays the product's own sounds and other
# applications' sounds; tovrin-audio-tap records it as the host does. Writes the capture to
# build/demo/capture.wav and a spectrogram to build/demo/capture.png, prints what was captured
# and what was left out, then shows the restart contract (exit status 75).
#
# On a fresh machine the set-up installs packages and builds everything first, which takes
# minutes: each step is named, the build shows its progress, and each says how long it took.
# The whole set-up output goes to a log, named when it fails.
set -euo pipefail
cd "$(dirname "$0")/.."

log=$(mktemp "${TMPDIR:-/tmp}/tovrin-demo-setup.XXXXXX")
started=$SECONDS
echo "== set-up (scripts/setup.sh default; its whole output goes to $log, kept if it fails)"
# Step names and timings as they come; of the build's lines, only its percentage, on one line
# rewritten in place on a terminal, else one line per tenth.
show_progress() {
  local tty=0 shown=-1
  [[ -t 1 ]] && tty=1
  while IFS= read -r line; do
    printf '%s\n' "$line" >>"$log"
    if [[ $line == setup:* ]]; then
      ((tty && shown >= 0)) && printf '\n'
      shown=-1
      printf '   %s\n' "${line#setup: }"
    elif [[ $line =~ ^\[\ *([0-9]+)%\] ]]; then
      local percent=${BASH_REMATCH[1]}
      if ((tty)); then
        printf '\r   building: %3d%%' "$percent"
        shown=$percent
      elif ((percent / 10 > shown / 10 || shown < 0)); then
        printf '   building: %d%%\n' "$percent"
        shown=$percent
      fi
    fi
  done
  ((tty && shown >= 0)) && printf '\n'
  return 0
}
if ! scripts/setup.sh default 2>&1 | show_progress; then
  echo "== the set-up failed after $((SECONDS - started)) s; the end of $log:" >&2
  tail -n 40 "$log" >&2
  exit 1
fi
rm -f "$log"
echo "== set-up done in $((SECONDS - started)) s"

out=build/demo
mkdir -p "$out"
# A short spoken sentence for the simulated browser to play.
espeak-ng -s 150 -w "$out/speech.wav" \
  "This is the browser speaking. The capture tool records me, but not the product's own sounds."
node scripts/demo.mjs "$(realpath "$out/speech.wav")" "$out"

#!/usr/bin/env bash
# Formats every C++ file of the tree with the repository's .clang-format and every JavaScript
# file (the host library, the Node client of the simulator, the tests, the benchmarks and
# scripts) with Prettier and .prettierrc.json, or, with --check, lists the files that differ
# from them and fails. The test script runs the check, so the tree stays formatted. Prettier is
# the exact version in package-lock.json, installed by scripts/setup.sh (npm ci).
set -euo pipefail
cd "$(dirname "$0")/.."

existingFiles() {
  local file
  while IFS= read -r file; do
    [[ -f "$file" ]] && printf '%s\n' "$file"
  done < <(git ls-files --cached --others --exclude-standard "$@")
}
mapfile -t cppFiles < <(existingFiles '*.cpp' '*.h' '*.mm')
mapfile -t jsFiles < <(existingFiles '*.mjs' '*.mts' '*.js' '*.cjs')

prettier=node_modules/.bin/prettier
if [[ ! -x "$prettier" ]]; then
  echo "format: $prettier is missing (run scripts/setup.sh, or npm ci at the root)" >&2
  exit 1
fi

if [[ "${1:-}" == "--check" ]]; then
  drifted=()
  for file in "${cppFiles[@]}"; do
    clang-format --style=file "$file" | cmp -s - "$file" || drifted+=("$file")
  done
  if ((${#jsFiles[@]})); then
    # --list-different names each file that differs and ends with 1; it ends with 2 when it
    # cannot format a file (a syntax error), which fails the check too.
    status=0
    jsDrifted=$("$prettier" --list-different "${jsFiles[@]}") || status=$?
    if ((status > 1)); then
      echo "format: prettier could not check the JavaScript (status $status)" >&2
      exit 1
    fi
    [[ -n "$jsDrifted" ]] && mapfile -t -O "${#drifted[@]}" drifted <<<"$jsDrifted"
  fi
  if ((${#drifted[@]})); then
    echo "format: these files differ from .clang-format or .prettierrc.json (run scripts/format.sh):" >&2
    printf '  %s\n' "${drifted[@]}" >&2
    exit 1
  fi
  exit 0
fi
clang-format --style=file -i "${cppFiles[@]}"
if ((${#jsFiles[@]})); then
  "$prettier" --write --log-level warn "${jsFiles[@]}"
fi

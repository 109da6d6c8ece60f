#!/usr/bin/env bash
# Formats every C++ file of the tree with the repository's .clang-format, or, with --check,
# lists the files that differ from it and fails. The test script runs the check, so the tree
# stays formatted.
set -euo pipefail
cd "$(dirname "$0")/.."

mapfile -t files < <(git ls-files --cached --others --exclude-standard '*.cpp' '*.h' '*.mm')
if [[ "${1:-}" == "--check" ]]; then
  drifted=()
  for file in "${files[@]}"; do
    [[ -f "$file" ]] || continue
    clang-format --style=file "$file" | cmp -s - "$file" || drifted+=("$file")
  done
  if ((${#drifted[@]})); then
    echo "format: these files differ from .clang-format (run scripts/format.sh):" >&2
    printf '  %s\n' "${drifted[@]}" >&2
    exit 1
  fi
  exit 0
fi
existing=()
for file in "${files[@]}"; do [[ -f "$file" ]] && existing+=("$file"); done
clang-format --style=file -i "${existing[@]}"

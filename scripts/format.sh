#!/usr/bin/env bash
# Checks that every C and C++ file of the project is as .clang-format lays it out (no
# file is changed); `--fix` formats them in place instead. Debian's clang-format 14.
# Prints "format: passed" or the files that differ and "format: failed".
set -uo pipefail
cd "$(dirname "$0")/.."

tool=$(command -v clang-format-14 || command -v clang-format) || { echo "clang-format is not installed"; echo "format: failed"; exit 1; }
# The .inc tables are made by scripts/gen_printable.py and keep its layout.
mapfile -t files < <(git ls-files '*.cpp' '*.hpp' '*.h' '*.c')
if [ "${1:-}" = --fix ]; then
  "$tool" -i "${files[@]}"
  exit
fi
if "$tool" --dry-run --Werror "${files[@]}"; then
  echo "format: passed"
else
  echo "format: failed (scripts/format.sh --fix lays them out)"
  exit 1
fi

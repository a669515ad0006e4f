#!/usr/bin/env bash
# Checks that every C and C++ file of the project is as .clang-format lays it out (no
# file is changed), and that no include in src/ climbs out of its folder with "..";
# `--fix` formats the files in place instead. Debian's clang-format 14.
# Prints "format: passed" or what is wrong and "format: failed".
set -uo pipefail
cd "$(dirname "$0")/.."

tool=$(command -v clang-format-14 || command -v clang-format) || { echo "clang-format is not installed"; echo "format: failed"; exit 1; }
# The .inc tables are made by scripts/gen_printable.py and keep its layout.
mapfile -t files < <(git ls-files '*.cpp' '*.hpp' '*.h' '*.c')
if [ "${1:-}" = --fix ]; then
  "$tool" -i "${files[@]}"
  exit
fi
# A path that climbs out of its folder ("../http/x.hpp", "base/../http/x.hpp") reaches
# any layer's headers past the include folders that cmake/layers.cmake hands out, so in
# src/ every header is named from its layer: "http/http_types.hpp".
climbing=$(grep -rnE '^[[:space:]]*#[[:space:]]*include[[:space:]]*[<"]([^>"]*/)?\.\./' src)
passed=1
if [ -n "$climbing" ]; then
  echo "$climbing"
  echo "format: failed (an include in src/ climbs out of its folder: name the header from its layer, \"layer/file.hpp\")"
  passed=0
fi
if ! "$tool" --dry-run --Werror "${files[@]}"; then
  echo "format: failed (scripts/format.sh --fix lays them out)"
  passed=0
fi
[ $passed = 1 ] && echo "format: passed"
[ $passed = 1 ]

#!/usr/bin/env bash
# Builds the Linux binary (build/quillmere) and, with --windows or --all, the Windows
# executable (build-windows/Quillmere.exe).
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)

want_linux=1 want_windows=0
case "${1:-}" in
  --windows) want_linux=0 want_windows=1 ;;
  --all) want_windows=1 ;;
esac

if [ $want_linux = 1 ]; then
  # Configured every time (it is quick), so that packages installed since are found.
  cmake -S . -B build -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build build -j "$jobs"
fi
if [ $want_windows = 1 ]; then
  [ -f build-windows/CMakeCache.txt ] ||
    cmake -S . -B build-windows -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build build-windows -j "$jobs"
fi

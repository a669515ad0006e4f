#!/usr/bin/env bash
# The libFuzzer targets in tests/fuzz, built with clang 14 into build-fuzz/.
#   scripts/fuzz.sh NAME SECONDS   runs one target for that long, growing its working
#                                  corpus in build-fuzz/corpus/NAME from the committed
#                                  seeds; a finding is kept in build-fuzz/findings/NAME/
#   scripts/fuzz.sh --short        every target over its committed seeds plus a fixed
#                                  number of runs from a fixed seed (the test command)
#   scripts/fuzz.sh --build        builds them only
set -euo pipefail
cd "$(dirname "$0")/.."

targets=(items progress change json_write quote qr http import)

build() {
  # Configured every time (it is quick), so that a new target or source is picked up.
  CC=clang-14 CXX=clang++-14 cmake -S . -B build-fuzz -DQUILLMERE_FUZZ=ON -DQUILLMERE_TESTS=OFF \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build build-fuzz --target fuzzers -j "$(nproc)"
}

# Options per target: the QR target must reach past the longest text a code holds.
options() {
  case "$1" in
    qr) echo "-max_len=2400" ;;
    *) echo "" ;;
  esac
}

# Runs per target in the short check, about five seconds each on one core; the QR
# target encodes large codes eight times over and the HTTP one waits on a socket.
short_runs() {
  case "$1" in
    qr) echo 300 ;;
    http) echo 4000 ;;
    progress|json_write) echo 20000 ;;
    *) echo 100000 ;;
  esac
}

binary() { echo "$PWD/build-fuzz/tests/fuzz/$1_fuzz"; }

case "${1:-}" in
  --build)
    build
    ;;
  --short)
    build >/dev/null
    work=$(mktemp -d)
    trap 'rm -rf "$work"' EXIT
    failures=0
    for name in "${targets[@]}"; do
      mkdir -p "$work/$name"
      log="$work/$name.log"
      bin=$(binary "$name")
      # The seeds are read, never written: new inputs go to a throw-away folder.
      # shellcheck disable=SC2046
      if (cd "$work" && "$bin" $(options "$name") -seed=1 -runs="$(short_runs "$name")" \
            -artifact_prefix="$work/$name-" "$work/$name" "$OLDPWD/tests/fuzz/corpus/$name") >"$log" 2>&1; then
        echo "fuzz $name: passed ($(grep -oE 'cov: [0-9]+ ft: [0-9]+' "$log" | tail -1), $(grep -oE 'Done [0-9]+ runs in [0-9]+ second' "$log" | tail -1)s)"
      else
        echo "fuzz $name: failed"
        failures=$((failures + 1))
        tail -40 "$log"
        for found in "$work/$name"-*; do
          if [ -e "$found" ]; then
            cp "$found" build-fuzz/
            echo "the input is kept as build-fuzz/$(basename "$found")"
          fi
        done
      fi
    done
    [ "$failures" = 0 ]
    ;;
  ""|-*)
    echo "usage: scripts/fuzz.sh NAME SECONDS | --short | --build (NAME: ${targets[*]})" >&2
    exit 2
    ;;
  *)
    name=$1 seconds=${2:?how many seconds}
    [ -f "tests/fuzz/${name}_fuzz.cpp" ] || { echo "no target $name (${targets[*]})" >&2; exit 2; }
    build
    mkdir -p "build-fuzz/corpus/$name" "build-fuzz/findings/$name"
    # shellcheck disable=SC2046
    exec "$(binary "$name")" $(options "$name") -max_total_time="$seconds" -print_final_stats=1 \
      -artifact_prefix="build-fuzz/findings/$name/" "build-fuzz/corpus/$name" "tests/fuzz/corpus/$name"
    ;;
esac

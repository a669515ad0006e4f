#!/usr/bin/env bash
# The Linux binary built with ThreadSanitizer into build-tsan/, and the suites that load
# it from many threads at once (load, slow clients, framing) run against it. Every copy
# the suites start writes its reports to a log folder of this run; any report, or any
# suite failure, fails the run.
#   scripts/tsan.sh           builds and runs; ends with "tsan: passed" or "tsan: failed"
#   scripts/tsan.sh --build   builds only
set -uo pipefail
cd "$(dirname "$0")/.."

suites=(tests/e2e/load.test.mjs tests/e2e/slow_clients.test.mjs tests/e2e/server_safety.test.mjs tests/e2e/framing.test.mjs)

build() {
  # The linux-tsan preset's settings, configured every time (it is quick) so that a new
  # source is picked up. The program alone: the unit tests are not what races here.
  # -Wno-tsan: Boost.Asio's fences, which ThreadSanitizer does not model, would otherwise
  # fill the log with one warning per handler type.
  cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUILLMERE_TESTS=OFF \
    "-DCMAKE_CXX_FLAGS=-fsanitize=thread -fno-omit-frame-pointer -Wno-tsan" \
    -DCMAKE_EXE_LINKER_FLAGS=-fsanitize=thread >/dev/null &&
    cmake --build build-tsan --target quillmere -j "$(nproc)"
}

if [ "${1:-}" = --build ]; then
  build
  exit
fi

if ! build >/dev/null; then
  echo "tsan: failed (build)"
  exit 1
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# log_path: one file per process, so a report from a copy that a test stops (or that
# ends in a way the test expects) is still seen. exitcode makes a reporting copy's exit
# visible to the tests as well. The runtime needs fixed address-space layout rules on
# kernels with many random mmap bits; setarch -R gives it that.
export TSAN_OPTIONS="halt_on_error=1 exitcode=66 second_deadlock_stack=1 log_path=$work/tsan"
export QUILLMERE_BIN="$PWD/build-tsan/quillmere"

start=$(date +%s)
setarch "$(uname -m)" -R node --test --test-concurrency=3 --test-reporter=tap "${suites[@]}" >"$work/suites.log" 2>&1
status=$?
seconds=$(( $(date +%s) - start ))

reports=$(grep -l 'ThreadSanitizer' "$work"/tsan.* 2>/dev/null)
if [ -n "$reports" ]; then
  for r in $reports; do
    echo "== $r"
    head -80 "$r"
  done
  echo "tsan: failed ($(wc -w <<<"$reports") report(s), ${seconds}s)"
  exit 1
fi
if [ "$status" != 0 ]; then
  grep -E '^not ok|^# (pass|fail|cancelled)' "$work/suites.log"
  tail -60 "$work/suites.log"
  echo "tsan: failed (suites, ${seconds}s)"
  exit 1
fi
echo "tsan: passed ($(grep -E '^# pass [0-9]+' "$work/suites.log" | tail -1 | awk '{print $3}') tests, no report, ${seconds}s)"

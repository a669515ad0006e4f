#!/usr/bin/env bash
# Installs what is missing, builds both targets and runs every suite: the format check, unit (GoogleTest),
# short fuzzer runs, end-to-end against the real Linux binary, the phone page in
# Chromium and in WebKit, and the Windows executable under Wine.
# Ends with one line: "N passed, N failed".
set -uo pipefail
cd "$(dirname "$0")/.."

started=$SECONDS
# Each step's heading with the minutes and seconds since the start, to see where a slow
# machine spends its time.
step() { printf '== %s (at %dm%02ds)\n' "$1" $(((SECONDS - started) / 60)) $(((SECONDS - started) % 60)); }
step "setup"
scripts/setup.sh || { echo "setup failed"; echo "0 passed, 1 failed"; exit 1; }
step "build"
if ! scripts/build.sh --all; then
  echo "build failed"
  echo "0 passed, 1 failed"
  exit 1
fi

passed=0 failed=0
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT

count_ctest() { # from "NN% tests passed, F tests failed out of T"
  local line total fails
  line=$(grep -E 'tests passed, [0-9]+ tests? failed out of [0-9]+' "$1" | tail -1)
  if [ -z "$line" ]; then failed=$((failed + 1)); return; fi
  fails=$(sed -E 's/.* ([0-9]+) tests? failed out of.*/\1/' <<<"$line")
  total=$(sed -E 's/.*failed out of ([0-9]+).*/\1/' <<<"$line")
  passed=$((passed + total - fails)); failed=$((failed + fails))
}

count_node() { # from the closing lines of node's test runner: "# pass N", "# fail N", "# cancelled N"
  local p f c
  p=$(grep -E '^# pass [0-9]+' "$1" | tail -1 | awk '{print $3}')
  f=$(grep -E '^# fail [0-9]+' "$1" | tail -1 | awk '{print $3}')
  # Tests whose suite's set-up failed are cancelled, not failed: they did not pass either.
  c=$(grep -E '^# cancelled [0-9]+' "$1" | tail -1 | awk '{print $3}')
  if [ -z "$p" ] || [ -z "$f" ]; then failed=$((failed + 1)); return; fi
  passed=$((passed + p)); failed=$((failed + f + ${c:-0}))
}

step "format"
# One pass or fail: every C and C++ file as .clang-format lays it out.
scripts/format.sh 2>&1 | tee "$out/format.log"
if grep -qE '^format: passed' "$out/format.log"; then passed=$((passed + 1)); else failed=$((failed + 1)); fi

step "unit tests"
(cd build && ctest --output-on-failure -j "$(nproc)") 2>&1 | tee "$out/unit.log"
count_ctest "$out/unit.log"

step "fuzzers (short runs)"
# One pass or fail per target; a build failure counts as one failure.
scripts/fuzz.sh --short 2>&1 | tee "$out/fuzz.log"
fuzz_passed=$(grep -cE '^fuzz [a-z_]+: passed' "$out/fuzz.log")
fuzz_failed=$(grep -cE '^fuzz [a-z_]+: failed' "$out/fuzz.log")
[ $((fuzz_passed + fuzz_failed)) -gt 0 ] || fuzz_failed=1
passed=$((passed + fuzz_passed)); failed=$((failed + fuzz_failed))

step "ThreadSanitizer (load, slow clients, server safety, framing)"
# One pass or fail: a report from any copy, a failed suite or a failed build.
scripts/tsan.sh 2>&1 | tee "$out/tsan.log"
if grep -qE '^tsan: passed' "$out/tsan.log"; then passed=$((passed + 1)); else failed=$((failed + 1)); fi

step "end-to-end tests"
# Most end-to-end files spend their time waiting on deadlines, so run several at once
# even on a small machine.
node --test --test-concurrency=$(( $(nproc) > 5 ? $(nproc) - 1 : 4 )) --test-reporter=tap tests/e2e/ 2>&1 | tee "$out/e2e.log"
count_node "$out/e2e.log"

step "browser tests"
# Each file drives its own Chromium against its own copy of the program; two at a time
# keep a two-core machine busy without starving either.
node --test --test-concurrency=2 --test-reporter=tap tests/browser/ 2>&1 | tee "$out/browser.log"
count_node "$out/browser.log"

step "browser tests through a LAN address"
# Again as a phone opens the page: on a private address, which is not a secure context
# as 127.0.0.1 is. Needs root and "ip netns"; without them every file fails and says why.
QUILLMERE_BROWSER_VIA=lan node --test --test-concurrency=2 --test-reporter=tap tests/browser/ 2>&1 | tee "$out/browser-lan.log"
count_node "$out/browser-lan.log"

step "the phone page in WebKit"
# Safari's engine: MiniBrowser through WebKitWebDriver, each phone on an Xvfb display
# that the harness starts for it (no display, no run: every file fails and says why).
node --test --test-concurrency=2 --test-reporter=tap tests/webkit/ 2>&1 | tee "$out/webkit.log"
count_node "$out/webkit.log"

step "Windows tests under Wine"
xvfb-run -a -s "-screen 0 1024x768x24" node --test --test-concurrency=1 --test-reporter=tap tests/windows/ 2>&1 | tee "$out/windows.log"
count_node "$out/windows.log"

step "done"
echo "$passed passed, $failed failed"
[ "$failed" = 0 ]

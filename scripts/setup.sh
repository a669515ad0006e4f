#!/usr/bin/env bash
# Installs what building and testing Quillmere needs, and nothing when all is there.
set -euo pipefail
cd "$(dirname "$0")/.."

# What building the Linux program needs; `--build-only` stops there (scripts/run.sh).
packages=(g++ cmake make libboost1.81-dev libstb-dev libcurl4-openssl-dev zlib1g-dev zopfli)
if [ "${1:-}" != --build-only ]; then
  packages+=(
    python3 iproute2 libgtest-dev libbenchmark-dev
    g++-mingw-w64-x86-64-posix libz-mingw-w64-dev wine wine64 xvfb xauth xdotool imagemagick
    zbar-tools icoutils chromium clang-14 libclang-rt-14-dev webkit2gtk-driver
    libtsan2 # ThreadSanitizer's runtime for g++ (scripts/tsan.sh)
    clang-format-14 # the layout check (scripts/format.sh)
    strace # accept() failures injected into the server (tests/e2e/server_faults.test.mjs)
    fonts-roboto-unhinted fonts-dejavu-core # the browsers' own fonts in the tests (tests/lib/fonts.mjs)
  )
fi

as_root() {
  if [ "$(id -u)" = 0 ]; then "$@"; else sudo "$@"; fi
}

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
# Node.js may come from elsewhere with its own npm; Debian's is used only when none is there.
if [ "${1:-}" != --build-only ]; then
  command -v node >/dev/null 2>&1 || missing+=(nodejs)
  command -v npm >/dev/null 2>&1 || missing+=(npm)
fi
if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  # The package lists of a new machine may be missing or old.
  as_root apt-get update -q
  as_root apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

if [ "${1:-}" != --build-only ] && [ -f package-lock.json ]; then
  stamp=node_modules/.package-lock.json
  if [ ! -f "$stamp" ] || [ package-lock.json -nt "$stamp" ]; then
    npm ci --no-audit --no-fund
  fi
fi

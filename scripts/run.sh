#!/usr/bin/env bash
# Builds and starts Quillmere with its built-in item list and the default data folder.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh --build-only
scripts/build.sh
exec build/quillmere "$@"

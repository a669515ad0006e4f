#!/usr/bin/env bash
# The item list check against a bare boost::json parse of the same bytes (time, same run)
# and the peak memory that checking adds, for the built-in list and a generated 10 MiB one.
#   bench/run_items_bench.sh            builds into build-bench/
#   BUILD=build-x bench/run_items_bench.sh
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BUILD:-build-bench}

cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DQUILLMERE_BENCH=ON >/dev/null
cmake --build "$build" -j"$(nproc)" --target items_bench >/dev/null

list=$(mktemp)
trap 'rm -f "$list"' EXIT
"$build/items_bench" --write-list "$list"

# Repetitions in random order, so that both sides of a ratio meet the same machine load
# and the same state of the heap.
"$build/items_bench" --benchmark_repetitions=10 --benchmark_min_time=0.3 \
  --benchmark_enable_random_interleaving=true --benchmark_report_aggregates_only=true
# Each figure from a fresh process, so that nothing before it has raised the peak.
for what in parse check; do
  "$build/items_bench" --peak "$what" assets/items.json
  "$build/items_bench" --peak "$what" "$list"
done

# Documents of 10 MiB that are one element repeated: the shapes that cost most per byte.
shapes=$(mktemp -d)
trap 'rm -f "$list"; rm -rf "$shapes"' EXIT
python3 - "$shapes" <<'PY'
import sys
out, size = sys.argv[1], 10 * 1024 * 1024
valid_item = ('{"schema":1,"dataVersion":1,"season":1,"sources":{"a":{"name":"A","steps":[{"id":"k","text":"t"}]}},'
              '"items":[{"id":1,"name":"n","type":"unique","slot":"s","lastVerified":"d",'
              '"routes":[{"source":"a","status":"confirmed"}],"classes":[')
shapes = {
    "items-zeros": ('{"schema":1,"items":[', '0,', '0]}'),
    "items-empty-objects": ('{"schema":1,"items":[', '{},', '{}]}'),
    "items-nulls": ('{"schema":1,"items":[', 'null,', 'null]}'),
    "steps-empty-objects": ('{"schema":1,"sources":{"a":{"steps":[', '{},', '{}]}}}'),
    "classes-empty": (valid_item, '"",', '""]}]}'),
}
for name, (head, piece, tail) in shapes.items():
    with open(f"{out}/{name}.json", "w") as f:
        f.write(head + piece * ((size - len(head) - len(tail)) // len(piece)) + tail)
PY
for file in "$shapes"/*.json; do
  echo "$(basename "$file" .json):"
  for what in parse check; do "$build/items_bench" --peak "$what" "$file"; done
done

#!/usr/bin/env bash
# Builds the library benchmark (release) and runs each scenario in its own process, at the sizes
# of the issue unless sizes are given: bench/run_library_bench.sh [scenario size edits] ...
set -euo pipefail
cd "$(dirname "$0")/.."
cmake --preset release >/dev/null
cmake --build --preset release --target tavrin_library_bench >/dev/null
bench=build/release/bench/tavrin_library_bench
if [[ $# -gt 0 ]]; then
  exec "$bench" "$@"
fi
for run in "moves 10000 50" "creates 3400 100" "stepadds 1798 50" "import 100000" "bigimport 100000" \
           "firstsave 1000"; do
  # shellcheck disable=SC2086
  "$bench" $run
  echo
done

#!/usr/bin/env bash
# Builds the engine benchmark (release) and runs it on a private Xvfb with openbox.
# Usage: bench/run_engine_bench.sh [seconds per run]
# TAVRIN_BENCH_BINARY names another build of the benchmark to run instead (an earlier commit's,
# whose engine it carries), TAVRIN_BENCH_CPUS and TAVRIN_BENCH_BUSY pin and load the run (see
# bench/private_session.sh; TAVRIN_BENCH_USER=nobody runs it as an ordinary user); the benchmark's
# own variables pass through.
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/private_session.sh
cmake --preset release >/dev/null
cmake --build --preset release --target tavrin_engine_bench >/dev/null
scratch=$(mktemp -d)
private_desktop "$scratch"
HOME="$scratch/home" TAVRIN_DATA_DIR="$scratch/tavrin" DISPLAY=":$number" pinned "${TAVRIN_BENCH_BINARY:-build/release/bench/tavrin_engine_bench}" "$@"

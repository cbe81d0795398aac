#!/usr/bin/env bash
# Runs a benchmark of this tree and the same benchmark built from another commit in alternating
# pairs, so that both meet the same machine: bench/run_paired.sh engine|click BASELINE PAIRS [args]
# BASELINE is the other build's benchmark binary (build/release/bench/tavrin_<name>_bench of a
# worktree at that commit). TAVRIN_BENCH_CPUS and TAVRIN_BENCH_BUSY apply to both (see
# bench/private_session.sh); e.g. TAVRIN_BENCH_CPUS=6,7 TAVRIN_BENCH_BUSY=1 for "loaded".
set -euo pipefail
cd "$(dirname "$0")/.."
name=$1 baseline=$2 pairs=$3
shift 3
for ((i = 1; i <= pairs; i++)); do
  echo "=== pair $i: baseline ($baseline)"
  TAVRIN_BENCH_BINARY="$baseline" "bench/run_${name}_bench.sh" "$@"
  echo "=== pair $i: this tree"
  "bench/run_${name}_bench.sh" "$@"
done

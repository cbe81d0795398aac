#!/usr/bin/env bash
# Builds the program and the stop benchmark (release) and runs them on a private Xvfb with openbox,
# its own session bus and temporary HOME, XDG and data folders.
# Usage: bench/run_stop_bench.sh [rounds [keys,page,stopall]] (the stop bench's measures, all by default)
# TAVRIN_PROGRAM names another build of the program to measure (an earlier commit's, to compare).
# TAVRIN_BENCH_CPUS and TAVRIN_BENCH_BUSY pin the desktop and the stop bench (see private_session.sh).
# TAVRIN_ORDER_BUSY (busy threads a processor, default 4) sets the load under which the order bench
# then tells where the presses come from that the X server takes after the emergency key.
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/private_session.sh
cmake --preset release >/dev/null
cmake --build --preset release -j2 --target tavrin tavrin_stop_bench tavrin_typing_bench tavrin_stop_order_bench \
  >/dev/null
scratch=$(mktemp -d)
private_desktop "$scratch"
in_private_session "$scratch" "$number" ${TAVRIN_BENCH_CPUS:+taskset -c "$TAVRIN_BENCH_CPUS"} \
  build/release/bench/tavrin_stop_bench "${TAVRIN_PROGRAM:-$PWD/build/release/src/app/tavrin}" "$@"
# Typing cut by the emergency key (rounds default to 10).
in_private_session "$scratch" "$number" \
  build/release/bench/tavrin_typing_bench "${TAVRIN_PROGRAM:-$PWD/build/release/src/app/tavrin}" cut
# Where the presses after a stop come from, every processor busy (rounds default to 12).
in_private_session "$scratch" "$number" \
  build/release/bench/tavrin_stop_order_bench "${TAVRIN_PROGRAM:-$PWD/build/release/src/app/tavrin}" "${1:-12}" \
  "${TAVRIN_ORDER_BUSY:-4}"

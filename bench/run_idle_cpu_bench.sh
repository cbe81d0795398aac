#!/usr/bin/env bash
# Builds the program and the idle benchmark (release) and runs them on a private Xvfb with openbox,
# its own session bus and temporary HOME, XDG and data folders. Usage: bench/run_idle_cpu_bench.sh [window_s]
# TAVRIN_PROGRAM names another build of the program to measure (an earlier commit's, to compare).
# TAVRIN_IDLE_ONLY=click-front,off-min measures only the states named (see the probe names); the
# peer, a bare web view showing the same page and painting as the program paints, runs first.
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/private_session.sh
cmake --preset release >/dev/null
cmake --build --preset release -j2 --target tavrin tavrin_idle_cpu_bench tavrin_bare_web_view tavrin_message_count >/dev/null
scratch=$(mktemp -d)
private_desktop "$scratch"
in_private_session "$scratch" "$number" \
  build/release/bench/tavrin_idle_cpu_bench "${TAVRIN_PROGRAM:-$PWD/build/release/src/app/tavrin}" \
  "$scratch/tavrin" "$PWD/web/dist/index.html" "$@"

#!/usr/bin/env bash
# Builds the program and the typing benchmark (release) and runs its keymap states on a private Xvfb
# with openbox: an endless loop typing "Hello Tavrin 42" and the same in lower case, each for the
# given seconds (5 by default). Usage: bench/run_typing_bench.sh [seconds]
# TAVRIN_PROGRAM names another build of the program to measure (an earlier commit's, to compare).
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/private_session.sh
cmake --preset release >/dev/null
cmake --build --preset release -j2 --target tavrin tavrin_typing_bench >/dev/null
scratch=$(mktemp -d)
private_desktop "$scratch"
in_private_session "$scratch" "$number" \
  build/release/bench/tavrin_typing_bench "${TAVRIN_PROGRAM:-$PWD/build/release/src/app/tavrin}" keymap "$wm_pid" "$@"

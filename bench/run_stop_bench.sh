#!/usr/bin/env bash
# Builds the program and the stop benchmark (release) and runs them on a private Xvfb with openbox,
# its own session bus and temporary HOME, XDG and data folders. Usage: bench/run_stop_bench.sh [rounds]
# TAVRIN_PROGRAM names another build of the program to measure (an earlier commit's, to compare).
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/private_session.sh
cmake --preset release >/dev/null
cmake --build --preset release -j2 --target tavrin tavrin_stop_bench >/dev/null
scratch=$(mktemp -d)
exec 3< <(Xvfb -displayfd 4 -screen 0 1920x1080x24 -nolisten tcp 4>&1 >/dev/null 2>&1 & echo "pid $!")
read -r _ xvfb_pid <&3
read -r number <&3 || true
wm_pid=
cleanup() {
  [[ -n "$wm_pid" ]] && kill "$wm_pid" 2>/dev/null || true
  kill "$xvfb_pid" 2>/dev/null || true
  wait "$xvfb_pid" 2>/dev/null || true
  rm -rf "$scratch"
}
trap cleanup EXIT
[[ -n "${number:-}" ]] || { echo "Xvfb did not start" >&2; exit 1; }
private_folders "$scratch"
env -i PATH="$PATH" DISPLAY=":$number" HOME="$scratch/home" openbox >/dev/null 2>&1 &
wm_pid=$!
sleep 1
in_private_session "$scratch" "$number" \
  build/release/bench/tavrin_stop_bench "${TAVRIN_PROGRAM:-$PWD/build/release/src/app/tavrin}" "$@"

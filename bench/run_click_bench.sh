#!/usr/bin/env bash
# Builds the click benchmark (release) and runs it on a private Xvfb. Usage: bench/run_click_bench.sh [seconds per run] [runs]
set -euo pipefail
cd "$(dirname "$0")/.."
cmake --preset release >/dev/null
cmake --build --preset release --target tavrin_click_bench >/dev/null
exec 3< <(Xvfb -displayfd 4 -screen 0 1920x1080x24 -nolisten tcp 4>&1 >/dev/null 2>&1 & echo "pid $!")
read -r _ xvfb_pid <&3
read -r number <&3 || true
trap 'kill "$xvfb_pid" 2>/dev/null || true; wait "$xvfb_pid" 2>/dev/null || true' EXIT
[[ -n "${number:-}" ]] || { echo "Xvfb did not start" >&2; exit 1; }
TAVRIN_XSERVER_PID="$xvfb_pid" DISPLAY=":$number" build/release/bench/tavrin_click_bench "$@"

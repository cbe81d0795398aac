#!/usr/bin/env bash
# Builds the page host benchmark (release) and runs it on a private Xvfb with its own session
# bus and temporary HOME, XDG and data folders. Usage: bench/run_web_host_bench.sh [runs] [idle_ms]
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/private_session.sh
cmake --preset release >/dev/null
cmake --build --preset release --target tavrin_web_host_bench tavrin_bare_web_view >/dev/null
scratch=$(mktemp -d)
exec 3< <(Xvfb -displayfd 4 -screen 0 1280x800x24 -nolisten tcp 4>&1 >/dev/null 2>&1 & echo "pid $!")
read -r _ xvfb_pid <&3
read -r number <&3 || true
trap 'kill "$xvfb_pid" 2>/dev/null || true; wait "$xvfb_pid" 2>/dev/null || true; rm -rf "$scratch"' EXIT
[[ -n "${number:-}" ]] || { echo "Xvfb did not start" >&2; exit 1; }
page=$PWD/web/dist/index.html
in_private_session "$scratch" "$number" build/release/bench/tavrin_web_host_bench "$page" "$@"

#!/usr/bin/env bash
# Sets up what is missing, builds the program and starts it. Extra arguments go to the program.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
cmake --preset release >/dev/null
cmake --build --preset release --target tavrin
exec build/release/src/app/tavrin "$@"

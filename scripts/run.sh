#!/usr/bin/env bash
# Sets up what is missing, builds the program and starts it. Extra arguments go to the program.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
# The program carries the built page; build it when it is missing or older than its sources.
if [ ! -f web/dist/index.html ] || [ -n "$(find web/src web/index.html web/package.json -newer web/dist/index.html -print -quit)" ]; then
  (cd web && npm ci --no-audit --no-fund && npm run build)
fi
cmake --preset release >/dev/null
cmake --build --preset release --target tavrin
exec build/release/src/app/tavrin "$@"

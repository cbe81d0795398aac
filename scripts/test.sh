#!/usr/bin/env bash
# Sets up what is missing, builds and runs every test: unit and integration tests, the unit tests
# under AddressSanitizer + UndefinedBehaviorSanitizer, the threaded unit tests and the Linux
# layer's X11 integration tests under ThreadSanitizer, and the page's type and compiler checks
# (svelte-check, warnings fail), its unit tests (Vitest) and page tests (Chromium), and the
# readers' fuzz harnesses over their corpora.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh --test

jobs=$(nproc)
run_preset() {
  local preset=$1
  echo "=== $preset ==="
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
  ctest --preset "$preset" -j "$jobs"
}

run_preset debug
run_preset asan
run_preset tsan
run_preset fuzz  # each reader's fuzz harness over its corpus, a fixed number of inputs

echo "=== page ==="
(cd web && npm ci --no-audit --no-fund && npm run check && npm run build && npm test && npm run test:page)
echo "All test runs passed."

#!/usr/bin/env bash
# Sets up what is missing, builds and runs every test: the integration tests of the Linux layer
# and of the whole program under a private Xvfb, the unit tests under AddressSanitizer +
# UndefinedBehaviorSanitizer, the threaded unit tests and the Linux layer's X11 integration tests
# under ThreadSanitizer, and the page's type and compiler checks (svelte-check, warnings fail), its
# formatting (Prettier), its unit tests (Vitest) and page tests (Chromium), and the readers' fuzz
# harnesses over their corpora.
#
# Each configuration builds only the binaries of the tests it runs. The unit tests run once, under
# the sanitizers: the asan configuration is a debug build, so it catches every fault the plain
# debug build would, and compiling them a third time costs a quarter of the run on two cores.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh --test

jobs=$(nproc)
run_preset() {
  local preset=$1 labels=$2
  shift 2
  echo "=== $preset ==="
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs" --target "$@"
  ctest --preset "$preset" -j "$jobs" -L "$labels"
}

# The program carries the built page, so the page's packages come first.
(cd web && npm ci --no-audit --no-fund)

run_preset debug integration tavrin_tests_integration
run_preset asan 'unit|threaded' tavrin_tests_unit
run_preset tsan 'threaded|integration' tavrin_tests_threaded tavrin_tests_integration
run_preset fuzz fuzz tavrin_fuzzers  # each reader's harness over its corpus, a fixed number of inputs or seconds

echo "=== page ==="
(cd web && npm run check && npm run format:check && npm run build && npm test && npm run test:page)
echo "All test runs passed."

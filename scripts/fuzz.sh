#!/usr/bin/env bash
# Fuzzes the readers for as long as asked: scripts/fuzz.sh [seconds per harness] [harness ...]
# (harnesses: config_reader sequences_reader sequence_import page_message backup_restore snapshot_restore
# side_files all_data_import output_import profile_import peer_status client_settings; all by default).
# New inputs collect under build/fuzz/tests/fuzz/found/<harness>; a crash leaves its input in the
# current folder as crash-<hash>, to be replayed with build/fuzz/tests/fuzz/fuzz_<harness> FILE.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-300}
shift || true
harnesses=("$@")
[ ${#harnesses[@]} -gt 0 ] || harnesses=(config_reader sequences_reader sequence_import page_message backup_restore snapshot_restore
  side_files all_data_import output_import profile_import peer_status client_settings)

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "${JOBS:-2}"
for name in "${harnesses[@]}"; do
  found=build/fuzz/tests/fuzz/found/$name
  mkdir -p "$found"
  echo "=== fuzz_$name for ${seconds}s ==="
  "build/fuzz/tests/fuzz/fuzz_$name" -max_total_time="$seconds" -max_len=65536 -dict=tests/fuzz/json.dict \
    "$found" "tests/fuzz/corpus/$name"
done

#!/usr/bin/env bash
# Builds the program and the cap benchmark (release) and runs them on a private Xvfb with openbox,
# its own session bus and temporary folders. Usage: bench/run_program_cap_bench.sh [s] [runs] [outputs]
# Run as root, the program is started as root and as nobody in turn (TAVRIN_CAP_USERS names others);
# TAVRIN_BENCH_CPUS and TAVRIN_BENCH_BUSY pin and load the run (bench/private_session.sh),
# TAVRIN_PROGRAM names another build of the program.
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/private_session.sh
cmake --preset release >/dev/null
cmake --build --preset release -j2 --target tavrin tavrin_program_cap_bench >/dev/null
users=${TAVRIN_CAP_USERS:-$([[ $(id -u) == 0 ]] && echo root,nobody || id -un)}
scratch=$(mktemp -d)
private_desktop "$scratch"
private_folders "$scratch"
if [[ $users == *nobody* ]]; then
  chmod 755 "$scratch"
  chown -R nobody "$scratch"/{home,data,config,cache,state,runtime,tavrin}
fi
cpus=()
[[ -n "${TAVRIN_BENCH_CPUS:-}" ]] && cpus=(taskset -c "$TAVRIN_BENCH_CPUS")
in_private_session "$scratch" "$number" "${cpus[@]}" "$(command -v env)" TAVRIN_CAP_USERS="$users" TAVRIN_XSERVER_PID="$xvfb_pid" \
  ${TAVRIN_CAP_PROBE:+TAVRIN_CAP_PROBE="$TAVRIN_CAP_PROBE"} \
  build/release/bench/tavrin_program_cap_bench "${TAVRIN_PROGRAM:-$PWD/build/release/src/app/tavrin}" "$@"

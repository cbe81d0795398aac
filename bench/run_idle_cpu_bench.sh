#!/usr/bin/env bash
# Builds the program and the idle benchmark (release) and runs them on a private Xvfb with openbox,
# its own session bus and temporary HOME, XDG and data folders. Usage: bench/run_idle_cpu_bench.sh [window_s]
# TAVRIN_PROGRAM names another build of the program to measure (an earlier commit's, to compare).
set -euo pipefail
cd "$(dirname "$0")/.."
cmake --preset release >/dev/null
cmake --build --preset release -j2 --target tavrin tavrin_idle_cpu_bench >/dev/null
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
mkdir -p "$scratch"/{home,data,config,cache,state,runtime,tavrin}
chmod 700 "$scratch/runtime"
# Minimising and raising go through the window manager, as on a user's desktop.
env -i PATH="$PATH" DISPLAY=":$number" HOME="$scratch/home" openbox >/dev/null 2>&1 &
wm_pid=$!
sleep 1
# A session bus that starts no services (see run_web_host_bench.sh).
cat > "$scratch/bus.conf" <<CONF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig><type>session</type><listen>unix:dir=$scratch/runtime</listen><auth>EXTERNAL</auth>
<policy context="default"><allow send_destination="*" eavesdrop="true"/><allow eavesdrop="true"/>
<allow own="*"/></policy></busconfig>
CONF
env -i PATH="$PATH" DISPLAY=":$number" HOME="$scratch/home" XDG_DATA_HOME="$scratch/data" \
  XDG_CONFIG_HOME="$scratch/config" XDG_CACHE_HOME="$scratch/cache" XDG_STATE_HOME="$scratch/state" \
  XDG_RUNTIME_DIR="$scratch/runtime" TAVRIN_DATA_DIR="$scratch/tavrin" NO_AT_BRIDGE=1 GTK_A11Y=none \
  dbus-run-session --config-file="$scratch/bus.conf" -- \
  build/release/bench/tavrin_idle_cpu_bench "${TAVRIN_PROGRAM:-$PWD/build/release/src/app/tavrin}" \
  "$scratch/tavrin" "$@"

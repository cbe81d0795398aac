# Sourced by the benchmark scripts that start the program or a web view.
#
# private_folders SCRATCH: temporary HOME, XDG and data folders under SCRATCH.
# private_desktop SCRATCH: a private Xvfb (1920 x 1080) with openbox as its window manager, so that
# minimising and raising go through a window manager as on a user's desktop; sets number to its
# display number, and stops both and removes SCRATCH when the script exits.
# TAVRIN_BENCH_CPUS=6,7 pins the desktop and the measured command to those processors (run them
# through `pinned`), so that a measurement shares them with nothing but what it brings along;
# TAVRIN_BENCH_BUSY=1 adds a busy loop on each of them for the desktop's lifetime ("loaded").
# TAVRIN_BENCH_USER=nobody runs the measured command (through `pinned`) as that user, an ordinary
# user with no real-time priorities, where the bench is run as root; its scratch folders are
# handed to that user.
# in_private_session SCRATCH DISPLAY_NUMBER COMMAND...: runs COMMAND on that display with those
# folders, no inherited environment, and a session bus of its own that starts no services: the
# accessibility bus and its registry would otherwise be started on the first run and weigh on
# every later one.
private_folders() {
  mkdir -p "$1"/{home,data,config,cache,state,runtime,tavrin}
  chmod 700 "$1/runtime"
}

in_private_session() {
  local scratch=$1 number=$2
  shift 2
  private_folders "$scratch"
  cat > "$scratch/bus.conf" <<CONF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig><type>session</type><listen>unix:dir=$scratch/runtime</listen><auth>EXTERNAL</auth>
<policy context="default"><allow send_destination="*" eavesdrop="true"/><allow eavesdrop="true"/>
<allow own="*"/><allow user="*"/></policy></busconfig>
CONF
  env -i PATH="$PATH" DISPLAY=":$number" HOME="$scratch/home" XDG_DATA_HOME="$scratch/data" \
    XDG_CONFIG_HOME="$scratch/config" XDG_CACHE_HOME="$scratch/cache" XDG_STATE_HOME="$scratch/state" \
    XDG_RUNTIME_DIR="$scratch/runtime" TAVRIN_DATA_DIR="$scratch/tavrin" NO_AT_BRIDGE=1 GTK_A11Y=none \
    ${TAVRIN_IDLE_PROBE:+TAVRIN_IDLE_PROBE="$TAVRIN_IDLE_PROBE"} ${TAVRIN_IDLE_ONLY:+TAVRIN_IDLE_ONLY="$TAVRIN_IDLE_ONLY"} \
    ${TAVRIN_IDLE_TRACE:+TAVRIN_IDLE_TRACE="$TAVRIN_IDLE_TRACE"} \
    dbus-run-session --config-file="$scratch/bus.conf" -- "$@"
}

pinned() {
  local as=()
  if [[ -n "${TAVRIN_BENCH_USER:-}" ]]; then
    as=(setpriv --reuid="$TAVRIN_BENCH_USER" --regid="$(id -g "$TAVRIN_BENCH_USER")" --clear-groups)
  fi
  if [[ -n "${TAVRIN_BENCH_CPUS:-}" ]]; then taskset -c "$TAVRIN_BENCH_CPUS" "${as[@]}" "$@"; else "${as[@]}" "$@"; fi
}

private_desktop() {
  desktop_scratch=$1
  local xvfb=(Xvfb)
  [[ -n "${TAVRIN_BENCH_CPUS:-}" ]] && xvfb=(taskset -c "$TAVRIN_BENCH_CPUS" Xvfb)
  exec 3< <("${xvfb[@]}" -displayfd 4 -screen 0 1920x1080x24 -nolisten tcp 4>&1 >/dev/null 2>&1 & echo "pid $!")
  read -r _ xvfb_pid <&3
  read -r number <&3 || true
  wm_pid=
  busy_pids=()
  trap stop_private_desktop EXIT
  [[ -n "${number:-}" ]] || { echo "Xvfb did not start" >&2; exit 1; }
  private_folders "$desktop_scratch"
  if [[ -n "${TAVRIN_BENCH_USER:-}" ]]; then
    chmod 755 "$desktop_scratch"
    chown -R "$TAVRIN_BENCH_USER" "$desktop_scratch"/{home,data,config,cache,state,runtime,tavrin}
  fi
  env -i PATH="$PATH" DISPLAY=":$number" HOME="$desktop_scratch/home" "$(command -v taskset)" -a \
    -c "${TAVRIN_BENCH_CPUS:-0-$(($(nproc) - 1))}" openbox >/dev/null 2>&1 &
  wm_pid=$!
  if [[ "${TAVRIN_BENCH_BUSY:-0}" == 1 && -n "${TAVRIN_BENCH_CPUS:-}" ]]; then
    local cpu
    for cpu in $(echo "$TAVRIN_BENCH_CPUS" | tr ',' ' '); do
      taskset -c "$cpu" sh -c 'while :; do :; done' &
      busy_pids+=($!)
    done
  fi
  sleep 1
  echo "desktop on processors ${TAVRIN_BENCH_CPUS:-all}, busy loops ${#busy_pids[@]}; load $(cut -d' ' -f1-3 /proc/loadavg)"
}

stop_private_desktop() {
  local pid
  for pid in "${busy_pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  [[ -z "$wm_pid" ]] || kill "$wm_pid" 2>/dev/null || true
  kill "$xvfb_pid" 2>/dev/null || true
  # Xvfb is the process substitution's child, not ours: wait for it by its pid, not with wait (which
  # fails for a process that is not our child, and under set -e ended the script with 127).
  for _ in {1..100}; do kill -0 "$xvfb_pid" 2>/dev/null || break; sleep 0.05; done
  rm -rf "$desktop_scratch"
}

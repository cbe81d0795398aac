# Sourced by the benchmark scripts that start the program or a web view.
#
# private_folders SCRATCH: temporary HOME, XDG and data folders under SCRATCH.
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
<allow own="*"/></policy></busconfig>
CONF
  env -i PATH="$PATH" DISPLAY=":$number" HOME="$scratch/home" XDG_DATA_HOME="$scratch/data" \
    XDG_CONFIG_HOME="$scratch/config" XDG_CACHE_HOME="$scratch/cache" XDG_STATE_HOME="$scratch/state" \
    XDG_RUNTIME_DIR="$scratch/runtime" TAVRIN_DATA_DIR="$scratch/tavrin" NO_AT_BRIDGE=1 GTK_A11Y=none \
    ${TAVRIN_IDLE_PROBE:+TAVRIN_IDLE_PROBE="$TAVRIN_IDLE_PROBE"} ${TAVRIN_IDLE_ONLY:+TAVRIN_IDLE_ONLY="$TAVRIN_IDLE_ONLY"} \
    dbus-run-session --config-file="$scratch/bus.conf" -- "$@"
}

#!/usr/bin/env bash
# Installs, builds and starts the controller, with the switch simulator as its default switch.
#
#   scripts/run.sh [--no-sim] [--no-install] [--no-build] [--tcp-port PORT]
#
# --no-sim          the controller alone (a real switch on a serial port)
# --no-install      installs nothing (as HMC_SKIP_INSTALL=1)
# --no-build        runs what is already built in $HMC_BUILD_DIR (default build/default)
# --tcp-port PORT   the simulator's TCP service on 127.0.0.1:PORT (auto: any free port; 0: off).
#                   By default 8000, or any free port when 8000 is taken. The controller needs
#                   only the simulator's serial port, COM200.
# The simulator registers its serial port as COM200 in the port-alias folder; choose COM200 in
# the port list and press 接続. Closing the controller stops the simulator. Without a display
# the script starts a virtual one (Xvfb) and says which, and how to take a screenshot of it.
# The simulator's log is $XDG_CACHE_HOME/hdmi-matrix/hdmi-matrix-sim.log (~/.cache/...), one
# file, replaced on each run. Without XDG_RUNTIME_DIR the programs get a private runtime folder
# for the run. However the script ends (the window closed, Ctrl+C, SIGTERM, SIGHUP), it stops
# everything it started and removes what it made but the log.
set -euo pipefail
cd "$(dirname "$0")/.."
with_sim=1
build=1
tcp_port=""
while [ $# -gt 0 ]; do
  case "$1" in
    --no-sim) with_sim=0 ;;
    --no-install) export HMC_SKIP_INSTALL=1 ;;
    --no-build) build=0 ;;
    --tcp-port)
      tcp_port=${2:-}
      case "$tcp_port" in
        auto | 0 | [1-9] | [1-9][0-9] | [1-9][0-9][0-9] | [1-9][0-9][0-9][0-9] | [1-9][0-9][0-9][0-9][0-9]) ;;
        *) echo "run.sh: --tcp-port takes a port number, auto or 0" >&2; exit 2 ;;
      esac
      shift ;;
    -h|--help) awk 'NR > 1 && /^#/ { sub(/^# ?/, ""); print; next } NR > 1 { exit }' "$0"; exit 0 ;;
    *) echo "run.sh: unknown option $1" >&2; exit 2 ;;
  esac
  shift
done
bin="${HMC_BUILD_DIR:-build/default}"

if [ "$build" = 1 ]; then
  scripts/install-deps.sh
  cmake --preset default >/dev/null
  cmake --build --preset default --target hdmi-matrix-controller hdmi-matrix-sim
fi

# Every program runs in the background and the script waits for it: bash runs a signal's trap
# only between commands, so a program in the foreground would keep the trap waiting.
pids=()
private_runtime=""
cleanup() {
  trap - EXIT INT TERM HUP
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  for p in "${pids[@]}"; do wait "$p" 2>/dev/null || true; done
  [ -n "$private_runtime" ] && rm -rf "$private_runtime"
  return 0
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
trap 'exit 129' HUP

# Qt and the port-alias folder want a private runtime folder; a session without one (a root
# shell, a container) gets one for this run.
if [ -z "${XDG_RUNTIME_DIR:-}" ] || [ ! -d "$XDG_RUNTIME_DIR" ]; then
  private_runtime=$(mktemp -d "${TMPDIR:-/tmp}/hdmi-matrix-runtime.XXXXXX")
  export XDG_RUNTIME_DIR="$private_runtime"
fi

started_xvfb=0
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  # Xvfb picks a free display number itself and writes it once it accepts clients (-displayfd),
  # so a display that another program is just starting or closing is never taken for ours.
  # -noreset: an X server resets when its last client leaves, and a client connecting meanwhile
  # is turned away; the window's watcher below (xdotool) may be that last client just as the
  # controller connects.
  displayfile=$(mktemp "${TMPDIR:-/tmp}/hdmi-matrix-display.XXXXXX")
  Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp -noreset 3>"$displayfile" >/dev/null 2>&1 &
  pids+=($!)
  for _ in $(seq 100); do [ -s "$displayfile" ] && break; sleep 0.1; done
  display=$(head -n1 "$displayfile" | tr -dc 0-9)
  rm -f "$displayfile"
  [ -n "$display" ] || { echo "run.sh: Xvfb did not start" >&2; exit 1; }
  export DISPLAY=":$display"
  started_xvfb=1
  echo "run.sh: no display found; started Xvfb on $DISPLAY"
fi

# start_sim PORT: starts the simulator with its TCP service on PORT; true once it is ready.
start_sim() {
  "$bin/sim/hdmi-matrix-sim" --com 200 --tcp-port "$1" --connected-inputs 1,3 \
    --connected-outputs A >"$log" 2>&1 &
  sim_pid=$!
  pids+=("$sim_pid")
  for _ in $(seq 50); do
    grep -q '^READY' "$log" 2>/dev/null && break
    kill -0 "$sim_pid" 2>/dev/null || break
    sleep 0.1
  done
  if grep -q '^READY' "$log" 2>/dev/null; then return 0; fi
  kill "$sim_pid" 2>/dev/null || true
  wait "$sim_pid" 2>/dev/null || true
  return 1
}

if [ "$with_sim" = 1 ]; then
  logdir="${XDG_CACHE_HOME:-${HOME:-/root}/.cache}/hdmi-matrix"
  mkdir -p "$logdir"
  log="$logdir/hdmi-matrix-sim.log"
  if ! start_sim "${tcp_port:-8000}"; then
    if [ -z "$tcp_port" ] && grep -q 'Address already in use' "$log"; then
      echo "run.sh: port 8000 is taken; the simulator's TCP service takes a free port instead"
      start_sim auto || { echo "run.sh: the simulator did not start:" >&2; cat "$log" >&2; exit 1; }
    else
      echo "run.sh: the simulator did not start:" >&2; cat "$log" >&2; exit 1
    fi
  fi
  tcp=$(sed -n 's/^READY.* tcp=\([0-9-]*\).*/\1/p' "$log" | head -n1)
  case "$tcp" in
    "" | 0 | -) where="no TCP service" ;;
    *) where="TCP on 127.0.0.1:$tcp" ;;
  esac
  echo "run.sh: simulator ready on COM200, $where (log: $log)"
fi

"$bin/app/hdmi-matrix-controller" &
controller=$!
pids+=("$controller")

# Say when the window is up (on X11, where xdotool can see it).
if [ -n "${DISPLAY:-}" ] && command -v xdotool >/dev/null; then
  for _ in $(seq 600); do
    kill -0 "$controller" 2>/dev/null || break
    if [ -n "$(xdotool search --onlyvisible --pid "$controller" 2>/dev/null)" ]; then
      echo "run.sh: the controller's window is up on display $DISPLAY"
      if [ "$started_xvfb" = 1 ]; then
        echo "run.sh: to look at it, take a screenshot: import -display $DISPLAY -window root screenshot.png"
      fi
      break
    fi
    sleep 0.1
  done
fi

rc=0
wait "$controller" || rc=$?
exit "$rc"

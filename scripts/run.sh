#!/usr/bin/env bash
# Installs, builds and starts the controller, with the switch simulator as its default switch.
#
#   scripts/run.sh [--no-sim] [--no-install] [--no-build]
#
# The simulator registers its serial port as COM200 in the port-alias folder; choose COM200 in
# the port list and press 接続. Closing the controller stops the simulator. Without a display
# the script starts a virtual one (Xvfb) and says which. However the script ends (the window
# closed, Ctrl+C, SIGTERM, SIGHUP), it stops everything it started.
# --no-build runs what is already built in $HMC_BUILD_DIR (default build/default).
set -euo pipefail
cd "$(dirname "$0")/.."
with_sim=1
build=1
for arg in "$@"; do
  case "$arg" in
    --no-sim) with_sim=0 ;;
    --no-install) export HMC_SKIP_INSTALL=1 ;;
    --no-build) build=0 ;;
    -h|--help) sed -n '2,11p' "$0"; exit 0 ;;
    *) echo "run.sh: unknown option $arg" >&2; exit 2 ;;
  esac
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
cleanup() {
  trap - EXIT INT TERM HUP
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  for p in "${pids[@]}"; do wait "$p" 2>/dev/null || true; done
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
trap 'exit 129' HUP

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  for n in $(seq 90 120); do
    [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ] || { display=":$n"; break; }
  done
  Xvfb "$display" -screen 0 1280x800x24 -nolisten tcp >/dev/null 2>&1 &
  pids+=($!)
  export DISPLAY="$display"
  for _ in $(seq 50); do [ -e "/tmp/.X11-unix/X${display#:}" ] && break; sleep 0.1; done
  echo "run.sh: no display found; started Xvfb on $DISPLAY"
fi

if [ "$with_sim" = 1 ]; then
  log="${TMPDIR:-/tmp}/hdmi-matrix-sim.$$.log"
  "$bin/sim/hdmi-matrix-sim" --com 200 --connected-inputs 1,3 --connected-outputs A \
    >"$log.out" 2>"$log" &
  pids+=($!)
  for _ in $(seq 50); do grep -q READY "$log.out" 2>/dev/null && break; sleep 0.1; done
  if ! grep -q READY "$log.out" 2>/dev/null; then
    echo "run.sh: the simulator did not start:" >&2; cat "$log" >&2; exit 1
  fi
  echo "run.sh: simulator ready on COM200 (log: $log)"
fi

"$bin/app/hdmi-matrix-controller" &
controller=$!
pids+=("$controller")
rc=0
wait "$controller" || rc=$?
exit "$rc"

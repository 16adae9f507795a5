#!/usr/bin/env bash
# scripts/run.sh, stopped by a signal while the controller runs, leaves nothing behind: not the
# controller, not the simulator, not the Xvfb it started, not the private runtime folder it made
# for a session without XDG_RUNTIME_DIR; its one log is in the cache folder, not in TMPDIR.
#   run-script-stops.sh SOURCE_DIR BUILD_DIR SIGNAL
set -u
src=$1 bindir=$2 sig=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# A background job of a script starts with SIGINT ignored; give the script its default back.
mkdir "$work/tmp" "$work/cache"
env --default-signal=INT -u DISPLAY -u WAYLAND_DISPLAY -u XDG_RUNTIME_DIR \
  HMC_PORT_DIR="$work/ports" HMC_BUILD_DIR="$bindir" TMPDIR="$work/tmp" XDG_CACHE_HOME="$work/cache" \
  "$src/scripts/run.sh" --no-install --no-build --tcp-port auto >"$work/out" 2>&1 &
script=$!

# Until the controller runs: the script's children are then Xvfb, the simulator and it.
children=""
for _ in $(seq 200); do
  children=$(pgrep -P "$script" | tr '\n' ' ')
  if pgrep -P "$script" -f hdmi-matrix-controller >/dev/null; then break; fi
  sleep 0.05
done
if ! pgrep -P "$script" -f hdmi-matrix-controller >/dev/null; then
  echo "the controller did not start:"; cat "$work/out"
  pkill -KILL -P "$script"; kill -KILL "$script"; exit 1
fi
sleep 0.5
children=$(pgrep -P "$script" | tr '\n' ' ')
echo "script $script, children: $children"

kill "-$sig" "$script"
for _ in $(seq 100); do kill -0 "$script" 2>/dev/null || break; sleep 0.05; done
status=0
if kill -0 "$script" 2>/dev/null; then
  echo "FAIL: the script still runs 5 s after SIG$sig"; status=1
fi
for p in $children; do
  for _ in $(seq 100); do kill -0 "$p" 2>/dev/null || break; sleep 0.05; done
  if kill -0 "$p" 2>/dev/null; then
    echo "FAIL: left running: $(ps -o comm= -p "$p") ($p)"; status=1
  fi
done
for p in $children "$script"; do kill -KILL "$p" 2>/dev/null; done
[ -z "$(ls -A "$work/ports" 2>/dev/null)" ] || { echo "FAIL: the simulator's alias is left"; status=1; }
[ -z "$(ls -A "$work/tmp")" ] || { echo "FAIL: left in TMPDIR: $(ls -A "$work/tmp")"; status=1; }
[ -s "$work/cache/hdmi-matrix/hdmi-matrix-sim.log" ] || { echo "FAIL: no simulator log in the cache folder"; status=1; }
grep -q "log: $work/cache/hdmi-matrix/hdmi-matrix-sim.log" "$work/out" \
  || { echo "FAIL: the script does not say where the log is:"; cat "$work/out"; status=1; }
[ "$status" = 0 ] && echo "everything stopped after SIG$sig"
exit "$status"

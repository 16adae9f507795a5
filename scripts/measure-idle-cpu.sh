#!/usr/bin/env bash
# CPU that the controller uses while it sits idle and not connected (the port list refreshes
# every 600 ms), over a number of seconds, in per cent of one core.
#
#   scripts/measure-idle-cpu.sh [build-dir] [seconds]
#
# Runs the controller on the offscreen platform (no display needed) with an empty alias folder.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build/default}
seconds=${2:-60}
ninja -C "$build" hdmi-matrix-controller >/dev/null
work=$(mktemp -d)
QT_QPA_PLATFORM=offscreen HMC_PORT_DIR="$work" "$build/app/hdmi-matrix-controller" &
pid=$!
trap 'kill $pid 2>/dev/null; wait $pid 2>/dev/null; rm -rf "$work"' EXIT
sleep 3  # start-up is not idle time
ticks() { awk '{print $14 + $15}' "/proc/$pid/stat"; }
t0=$(ticks)
sleep "$seconds"
t1=$(ticks)
hz=$(getconf CLK_TCK)
awk -v d=$((t1 - t0)) -v hz="$hz" -v s="$seconds" \
  'BEGIN { printf "idle CPU over %d s: %d ticks = %.3f %% of a core\n", s, d, 100 * d / hz / s }'

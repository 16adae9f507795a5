#!/usr/bin/env bash
# CPU that the controller uses while it sits idle and not connected (the port list refreshes
# every 600 ms), over a number of seconds, in per cent of one core.
#
#   scripts/measure-idle-cpu.sh [build-dir] [seconds] [alias-target]
#
# Runs the controller on the offscreen platform (no display needed) with an alias folder that is
# empty, or that holds COM200 leading to alias-target (/dev/null, a pseudo-terminal, ...). With
# an alias target, a helper opens and closes that target about 100 times a second all along, as
# programs do with /dev/null or a busy port.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build/default}
seconds=${2:-60}
target=${3:-}
ninja -C "$build" hdmi-matrix-controller >/dev/null
work=$(mktemp -d)
opener=
if [[ -n $target ]]; then
    ln -s "$target" "$work/COM200"
    ( while sleep 0.01; do : <"$target"; done ) &
    opener=$!
fi
QT_QPA_PLATFORM=offscreen HMC_PORT_DIR="$work" "$build/app/hdmi-matrix-controller" &
pid=$!
trap 'kill $pid ${opener:-} 2>/dev/null; wait $pid 2>/dev/null; rm -rf "$work"' EXIT
sleep 3  # start-up is not idle time
# Time on the CPU of all the controller's threads, in nanoseconds (the scheduler's own count,
# not the 10 ms samples of /proc/PID/stat, which a busy machine skews).
oncpu() { cat /proc/$pid/task/*/schedstat | awk '{ n += $1 } END { printf "%d", n }'; }
t0=$(oncpu)
sleep "$seconds"
t1=$(oncpu)
awk -v d=$((t1 - t0)) -v s="$seconds" -v t="${target:-none}" \
  'BEGIN { printf "idle CPU over %d s (alias target: %s): %.1f ms on the CPU = %.4f %% of a core\n", s, t, d / 1e6, 100 * d / 1e9 / s }'

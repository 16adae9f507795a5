#!/usr/bin/env bash
# Measures the status sequence (eight queries, eight replies) of the real controller on the Qt kit
# (offscreen) against hdmi-matrix-sim paced at the line rate, 19200 baud 8N2, over a pseudo-
# terminal. Run by hand; not part of CI.
#
#   scripts/measure-status-timing.sh [build-dir] [runs] [simulator option]...
#
# build-dir defaults to build/default, runs to 20 (or RUNS). Further arguments go to the
# simulator, for example --turnaround-ms 0 to leave out its answer delay (default 0-5 ms).
# The script builds only hmc-status-timing and the simulator in build-dir.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build/default}
runs=${2:-${RUNS:-20}}
shift $(( $# > 2 ? 2 : $# ))

if [[ ! -f $build/build.ninja ]]; then
    echo "no configured build in $build (cmake -S $root -B $build -G Ninja first)" >&2
    exit 1
fi
ninja -C "$build" -j "${JOBS:-2}" hmc-status-timing >/dev/null
tool=$(find "$build" -name hmc-status-timing -type f -perm -u+x | head -n1)
if [[ -z $tool ]]; then
    echo "hmc-status-timing was not built (needs the Qt kit and the simulator)" >&2
    exit 1
fi

# The offscreen platform's notes about window raising and the runtime directory are noise here.
QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-offscreen} "$tool" "$runs" "$@" \
    2> >(grep -v -e 'does not support raise()' -e 'XDG_RUNTIME_DIR not set' >&2)

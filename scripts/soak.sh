#!/usr/bin/env bash
# Runs the real controller on the Qt kit (offscreen) against hdmi-matrix-sim paced at the line
# rate over a pseudo-terminal for a set time, asking for the status over and over and
# reconnecting now and then, and reports the resident set size at the start and the end and the
# CPU time used. Run by hand; not part of CI.
#
#   scripts/soak.sh [build-dir] [seconds] [simulator option]...
#
# build-dir defaults to build/default, seconds to 600 (or SECONDS_TO_RUN). Further arguments go
# to the simulator, e.g. --fault "01 05=late:1000,times=5". Builds only hmc-soak and the simulator.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build/default}
seconds=${2:-${SECONDS_TO_RUN:-600}}
shift $(( $# > 2 ? 2 : $# ))

if [[ ! -f $build/build.ninja ]]; then
    echo "no configured build in $build (cmake -S $root -B $build -G Ninja first)" >&2
    exit 1
fi
ninja -C "$build" -j "${JOBS:-2}" hmc-soak >/dev/null
tool=$(find "$build" -name hmc-soak -type f -perm -u+x | head -n1)
if [[ -z $tool ]]; then
    echo "hmc-soak was not built (needs the Qt kit and the simulator)" >&2
    exit 1
fi

QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-offscreen} "$tool" "$seconds" "$@" \
    2> >(grep -v -e 'does not support raise()' -e 'XDG_RUNTIME_DIR not set' >&2)

#!/usr/bin/env bash
# Times a firmware upgrade of the real controller on the Qt kit (offscreen) against
# hdmi-matrix-sim paced at the line rate, 19200 baud 8N2, over a pseudo-terminal, and prints the
# ratio to the protocol's floor: blocks x (500 ms + wire time of header, block and
# acknowledgement). A 100,000-byte image is 391 blocks and takes about four and a half minutes.
# Run by hand; not part of CI.
#
#   scripts/measure-firmware-timing.sh [build-dir] [image-bytes] [simulator option]...
#
# build-dir defaults to build/default, image-bytes to 100000. Further arguments go to the
# simulator, for example --turnaround-ms 0 to leave out its answer delay (default 0-5 ms).
# The script builds only hmc-firmware-timing, the simulator and hmc-fw-scramble in build-dir.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build/default}
bytes=${2:-100000}
shift $(( $# > 2 ? 2 : $# ))

if [[ ! -f $build/build.ninja ]]; then
    echo "no configured build in $build (cmake -S $root -B $build -G Ninja first)" >&2
    exit 1
fi
ninja -C "$build" -j "${JOBS:-2}" hmc-firmware-timing >/dev/null
tool=$(find "$build" -name hmc-firmware-timing -type f -perm -u+x | head -n1)
if [[ -z $tool ]]; then
    echo "hmc-firmware-timing was not built (needs the Qt kit and the simulator)" >&2
    exit 1
fi

# The offscreen platform's notes about window raising and the runtime directory are noise here.
QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-offscreen} "$tool" "$bytes" "$@" \
    2> >(grep -v -e 'does not support raise()' -e 'does not support propagateSizeHints()' \
              -e 'XDG_RUNTIME_DIR not set' >&2)

#!/usr/bin/env bash
# Measures the gateway's MQTT front end against Debian's mosquitto (started on a free loopback
# port) and hdmi-matrix-sim paced at the line rate over a pseudo-terminal: the time from a
# command message to the new retained state, and the messages published per poll at rest.
# Run by hand; not part of CI.
#
#   scripts/measure-mqtt.sh [build-dir] [hmc-mqtt-latency option]...
#
# Options: --commands N (default 50), --polls N (default 10, 5 s each), --fast (simulator not
# paced). The script builds only hmc-mqtt-latency and the simulator in build-dir.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build/default}
shift $(( $# > 0 ? 1 : 0 ))

if [[ ! -f $build/build.ninja ]]; then
    echo "no configured build in $build (cmake --preset default first)" >&2
    exit 1
fi
command -v /usr/sbin/mosquitto >/dev/null || { echo "needs mosquitto (scripts/install-deps.sh)" >&2; exit 1; }
cmake --build "$build" --target hmc-mqtt-latency hdmi-matrix-sim >/dev/null
exec "$build/tests/mqtt/hmc-mqtt-latency" "$@"

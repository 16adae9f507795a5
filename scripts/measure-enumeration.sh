#!/usr/bin/env bash
# Measures one COM port enumeration on this machine (the connection panel runs one every 600 ms).
#
#   scripts/measure-enumeration.sh [build-dir] [extra-descriptors]
#
# build-dir defaults to build/default; the script builds only the hmc_enum_cost tool there.
# extra-descriptors > 0 first starts a helper process holding that many open descriptors, to see
# how the walk over /proc/*/fd grows on a busy desktop. The enumeration reads the real /sys,
# /dev, /proc and alias folder and opens no port.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build/default}
extra=${2:-0}
rounds=${ROUNDS:-500}

if [[ ! -f $build/build.ninja ]]; then
    echo "no configured build in $build (cmake -S $root -B $build -G Ninja first)" >&2
    exit 1
fi
ninja -C "$build" hmc_enum_cost >/dev/null
tool=$(find "$build" -name hmc_enum_cost -type f -perm -u+x | head -n1)

holder=
if (( extra > 0 )); then
    (
        ulimit -n "$(( extra + 64 ))" 2>/dev/null || ulimit -n "$(ulimit -Hn)"
        for (( i = 0; i < extra; ++i )); do exec {fd}</dev/null; done
        exec sleep 600
    ) &
    holder=$!
    trap '[[ -n $holder ]] && kill "$holder" 2>/dev/null' EXIT
    sleep 0.5
fi

processes=$(find /proc -maxdepth 1 -name '[0-9]*' | wc -l)
descriptors=$(find /proc/[0-9]*/fd -mindepth 1 -maxdepth 1 2>/dev/null | wc -l)
echo "visible processes: $processes  open descriptors: $descriptors"
"$tool" "$rounds"

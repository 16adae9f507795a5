#!/usr/bin/env bash
# Measures one COM port enumeration on this machine (the connection panel runs one every 600 ms).
#
#   scripts/measure-enumeration.sh [build-dir] [extra-descriptors] [extra-processes]
#
# build-dir defaults to build/default; the script builds only the hmc_enum_cost tool there.
# extra-descriptors > 0 first starts helper processes (extra-processes of them, default 1)
# holding that many open descriptors between them, to see how a busy desktop (300 processes,
# 20,000 descriptors) weighs on the first enumeration and the ones after it. The enumeration
# reads the real /sys, /dev, /proc and alias folder and opens no port. Times are CPU time.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build/default}
extra=${2:-0}
helpers=${3:-1}
rounds=${ROUNDS:-500}

if [[ ! -f $build/build.ninja ]]; then
    echo "no configured build in $build (cmake -S $root -B $build -G Ninja first)" >&2
    exit 1
fi
ninja -C "$build" hmc_enum_cost >/dev/null
tool=$(find "$build" -name hmc_enum_cost -type f -perm -u+x | head -n1)

holders=()
trap '(( ${#holders[@]} )) && kill "${holders[@]}" 2>/dev/null' EXIT
if (( extra > 0 )); then
    each=$(( (extra + helpers - 1) / helpers ))
    for (( h = 0; h < helpers; ++h )); do
        (
            ulimit -n "$(( each + 64 ))" 2>/dev/null || ulimit -n "$(ulimit -Hn)"
            for (( i = 0; i < each; ++i )); do exec {fd}</dev/null; done
            exec sleep 600
        ) &
        holders+=($!)
    done
    sleep $(( 1 + helpers / 50 ))
fi

processes=$(find /proc -maxdepth 1 -name '[0-9]*' | wc -l)
descriptors=$(find /proc/[0-9]*/fd -mindepth 1 -maxdepth 1 2>/dev/null | wc -l)
echo "visible processes: $processes  open descriptors: $descriptors"
"$tool" "$rounds"

#!/usr/bin/env bash
# Randomized operator sessions against the misbehaving simulated switch, in virtual time, for a
# chosen number of steps or minutes. Run by hand; CI runs a fixed few hundred seeds.
#
#   scripts/run-sessions.sh [--steps N | --minutes M] [--first SEED] [--length K] [build-dir]
#
# --steps N     run about N operator steps in all (default 100000)
# --minutes M   keep running fresh seeds for M minutes of wall time instead
# --first SEED  first seed (default: the time of day, printed, so a failure can be repeated)
# --length K    steps in each session (default 60)
# A failing seed is printed with the shortest sequence of steps that still fails; repeat it with
#   HMC_SESSION_SEED=<seed> HMC_SESSION_STEPS=<K> build/default/tests/sessions/session_tests
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
steps=100000 minutes="" first=$(( $(date +%s) % 1000000000 )) length=60 build=$root/build/default
while [[ $# -gt 0 ]]; do
    case $1 in
        --steps) steps=$2; shift 2 ;;
        --minutes) minutes=$2; shift 2 ;;
        --first) first=$2; shift 2 ;;
        --length) length=$2; shift 2 ;;
        -h|--help) sed -n '2,13p' "$0"; exit 0 ;;
        *) build=$1; shift ;;
    esac
done
if [[ ! -f $build/build.ninja ]]; then
    echo "no configured build in $build" >&2
    exit 1
fi
ninja -C "$build" -j "${JOBS:-2}" session_tests >/dev/null
tool=$build/tests/sessions/session_tests

log=$(mktemp)
trap 'rm -f "$log"' EXIT
run() {  # first-seed sessions
    local rc=0
    HMC_SESSION_FIRST=$1 HMC_SESSIONS=$2 HMC_SESSION_STEPS=$length HMC_SESSION_TRACE=1 \
        QT_QPA_PLATFORM=offscreen "$tool" --gtest_brief=1 >"$log" 2>&1 || rc=$?
    grep -v -e '^\[' -e '^Running main' "$log" || true
    return $rc
}

echo "seeds from $first, $length steps each"
if [[ -z $minutes ]]; then
    run "$first" $(( (steps + length - 1) / length ))
    exit
fi
end=$(( $(date +%s) + minutes * 60 ))
batch=500
while (( $(date +%s) < end )); do
    run "$first" "$batch" || exit 1
    first=$(( first + batch ))
done

#!/usr/bin/env bash
# Start-up time and memory of the controller against a bare Qt window, in one run.
#
#   scripts/measure-startup.sh [build-dir] [repetitions]
#
# Builds the controller, the bare window (bench/startup/BareWindow.cpp: a dialog of the main
# window's size and title with one Japanese label and one button) and the probe, starts its own
# Xvfb, then runs the two programs in turn, repetitions times each (default 7) after one warm-up
# run each. For every run the probe reports the time from exec to the window mapped, the peak
# resident set (VmHWM) and the resident set a while later. Prints the medians and the ratios.
# The controller runs as a new user would: no port aliases (an empty alias folder).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build/default}
reps=${2:-7}

ninja -C "$build" hdmi-matrix-controller hmc-bare-window hmc-startup-probe >/dev/null
controller=$build/app/hdmi-matrix-controller
bare=$(find "$build" -name hmc-bare-window -type f -perm -u+x | head -n1)
probe=$(find "$build" -name hmc-startup-probe -type f -perm -u+x | head -n1)

work=$(mktemp -d)
xvfb=
cleanup() {
    [[ -n $xvfb ]] && kill "$xvfb" 2>/dev/null && wait "$xvfb" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT

display=
for n in $(seq 90 140); do
    [[ -e /tmp/.X$n-lock || -e /tmp/.X11-unix/X$n ]] && continue
    display=:$n
    break
done
[[ -n $display ]] || { echo "no free display number" >&2; exit 1; }
Xvfb "$display" -screen 0 1280x800x24 -nolisten tcp -noreset >"$work/xvfb.log" 2>&1 &
xvfb=$!
for _ in $(seq 50); do
    [[ -e /tmp/.X11-unix/X${display#:} ]] && break
    sleep 0.1
done
export DISPLAY=$display
export HMC_PORT_DIR=$work/ports XDG_RUNTIME_DIR=$work/run
mkdir -m 700 "$HMC_PORT_DIR" "$XDG_RUNTIME_DIR"

run() {  # name program...
    local name=$1
    shift
    "$probe" -- "$@" 2>>"$work/$name.err" | sed "s/^/$name /"
}

results=$work/results
run warmup "$bare" >/dev/null
run warmup "$controller" >/dev/null
for (( i = 0; i < reps; ++i )); do
    run bare "$bare"
    run controller "$controller"
done >"$results"

awk -v reps="$reps" '
function median(list, n,   i, j, t, a) {
    split(list, a, " ")
    for (i = 1; i <= n; ++i) for (j = i + 1; j <= n; ++j) if (a[j] < a[i]) { t = a[i]; a[i] = a[j]; a[j] = t }
    return n % 2 ? a[(n + 1) / 2] : (a[n / 2] + a[n / 2 + 1]) / 2
}
{
    name = $1
    for (f = 2; f <= NF; ++f) {
        split($f, kv, "=")
        values[name, kv[1]] = values[name, kv[1]] " " kv[2]
        if (!((name, kv[1]) in min) || kv[2] + 0 < min[name, kv[1]]) min[name, kv[1]] = kv[2] + 0
        if (!((name, kv[1]) in max) || kv[2] + 0 > max[name, kv[1]]) max[name, kv[1]] = kv[2] + 0
    }
    count[name]++
}
END {
    if (count["bare"] == 0 || count["controller"] == 0) { print "no runs completed"; exit 1 }
    printf "%d runs each (medians; min-max)\n", reps
    split("map_ms hwm_kb rss_kb", keys, " ")
    label["map_ms"] = "exec to window mapped (ms)"
    label["hwm_kb"] = "peak RSS (kB)"
    label["rss_kb"] = "RSS when settled (kB)"
    for (k = 1; k <= 3; ++k) {
        key = keys[k]
        b = median(values["bare", key], count["bare"])
        c = median(values["controller", key], count["controller"])
        printf "%-28s bare %8.1f (%s-%s)  controller %8.1f (%s-%s)  ratio %.2f\n", label[key], b,
               min["bare", key], max["bare", key], c, min["controller", key], max["controller", key], c / b
    }
}' "$results"
if [[ -s $work/controller.err ]]; then
    echo "controller said:" >&2
    sort -u "$work/controller.err" | head -n 5 >&2
fi

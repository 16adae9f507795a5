#!/usr/bin/env bash
# The controller reaching a simulated switch through hdmi-matrix-gateway, without touching any
# real network: the switch (simulator on a pseudo-terminal) and the gateway on one side, the
# controller on the other, each side a network namespace of its own joined by a veth pair with
# link-local addresses; the search's broadcast and the TCP connection stay between the two.
# Meanwhile `hdmi-matrix --host` polls the same switch through the gateway. Needs root and
# iproute2.
#
#   sudo scripts/run-gateway-demo.sh                     # the controller opens, wide: TCP mode,
#                                                        # Search, pick 169.254.77.2, 接続
#   sudo scripts/run-gateway-demo.sh --screenshot FILE   # under Xvfb: search, connect, status,
#                                                        # and save the window as FILE
set -euo pipefail
cd "$(dirname "$0")/.."
screenshot=""
case "${1:-}" in
  -h|--help) sed -n '2,13p' "$0"; exit 0 ;;
  --screenshot) screenshot=$(realpath -m "${2:?--screenshot needs a file}") ;;
  "") ;;
  *) echo "usage: scripts/run-gateway-demo.sh [--screenshot FILE]" >&2; exit 2 ;;
esac
if [ "$(id -u)" != 0 ]; then echo "run-gateway-demo.sh: needs root (network namespaces)" >&2; exit 2; fi

cmake --preset default >/dev/null
targets="hdmi-matrix-gateway hdmi-matrix-sim hdmi-matrix"
if [ -n "$screenshot" ]; then targets="$targets hmc-gateway-screenshot"; else targets="$targets hdmi-matrix-controller"; fi
cmake --build --preset default --target $targets >/dev/null
b=build/default

ctl="hmc-gwdemo-ctl-$$" sw="hmc-gwdemo-sw-$$" vc="hmcgc$$" vs="hmcgs$$"
vc="${vc:0:15}" vs="${vs:0:15}"
work=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  for p in "${pids[@]}"; do wait "$p" 2>/dev/null || true; done
  ip netns del "$ctl" 2>/dev/null || true
  ip netns del "$sw" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT INT TERM

. "$(dirname "$0")/netns-pair.sh"
netns_pair "$ctl" "$sw" "$vc" "$vs"

# The switch: the simulator on a pseudo-terminal (no network service of its own).
$b/sim/hdmi-matrix-sim --com 201 --port-dir "$work/ports" --tcp-port 0 --quiet \
  --connected-inputs 1,3 --connected-outputs A >"$work/sim.out" 2>"$work/sim.log" &
pids+=($!)
for _ in $(seq 50); do grep -q READY "$work/sim.out" 2>/dev/null && break; sleep 0.1; done
grep -q READY "$work/sim.out" || { echo "the simulator did not start" >&2; cat "$work/sim.log" >&2; exit 1; }

# The gateway serves it on the switch side, on port 8000, and answers the search there.
ip netns exec "$sw" $b/gateway/hdmi-matrix-gateway --port "$work/ports/COM201" \
  --listen 169.254.77.2:8000 --mac 02:47:57:00:00:01 --poll 2 2>"$work/gateway.log" &
pids+=($!)
for _ in $(seq 50); do grep -q 'ready:' "$work/gateway.log" 2>/dev/null && break; sleep 0.1; done
grep -q 'ready:' "$work/gateway.log" || { echo "the gateway did not start" >&2; cat "$work/gateway.log" >&2; exit 1; }
echo "run-gateway-demo.sh: gateway ready at 169.254.77.2:8000 (log: $work/gateway.log)"

# The command-line tool polls the same switch through the gateway.
ip netns exec "$ctl" sh -c "while :; do $b/cli/hdmi-matrix --host 169.254.77.2 status >>'$work/poll.log' 2>&1 || echo FAILED >>'$work/poll.log'; sleep 0.5; done" &
pids+=($!)

if [ -z "$screenshot" ]; then
  ip netns exec "$ctl" $b/app/hdmi-matrix-controller --wide
else
  ip netns exec "$ctl" Xvfb :77 -screen 0 1400x800x24 -nolisten tcp -noreset >/dev/null 2>&1 &
  pids+=($!)
  sleep 1
  mkdir -p "$(dirname "$screenshot")"
  ip netns exec "$ctl" env DISPLAY=:77 QT_QPA_PLATFORM=xcb $b/tools/screenshots/hmc-gateway-screenshot "$screenshot" || { tail -20 "$work/gateway.log"; exit 1; }
  sleep 1
fi
echo "run-gateway-demo.sh: hdmi-matrix polls: $(grep -c '^device:' "$work/poll.log" || true) done, $(grep -c FAILED "$work/poll.log" || true) failed"
grep -E 'client|search|upload' "$work/gateway.log" | tail -5 || true

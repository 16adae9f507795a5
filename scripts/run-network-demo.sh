#!/usr/bin/env bash
# Tries the controller's network side (TCP link, switcher search, network configuration) against
# the switch simulator without touching any real network: the simulator and the controller each
# run in a network namespace of their own, joined by a veth pair with link-local addresses, so
# the search's broadcast and the TCP connection stay between the two. Needs root and iproute2.
#
#   sudo scripts/run-network-demo.sh
#
# The controller opens at its full width: choose "TCP Control Mode", press "Search", pick
# 169.254.77.2 and press 接続. Closing the controller stops the simulator and removes the
# namespaces.
set -euo pipefail
cd "$(dirname "$0")/.."
case "${1:-}" in -h|--help) sed -n '2,11p' "$0"; exit 0 ;; esac
if [ "$(id -u)" != 0 ]; then echo "run-network-demo.sh: needs root (network namespaces)" >&2; exit 2; fi

cmake --preset default >/dev/null
cmake --build --preset default --target hdmi-matrix-controller hdmi-matrix-sim

ctl="hmc-demo-ctl-$$" sw="hmc-demo-sw-$$" vc="hmcdc$$" vs="hmcds$$"
vc="${vc:0:15}" vs="${vs:0:15}"
sim_pid=""
cleanup() {
  if [ -n "$sim_pid" ]; then kill "$sim_pid" 2>/dev/null || true; wait "$sim_pid" 2>/dev/null || true; fi
  ip netns del "$ctl" 2>/dev/null || true
  ip netns del "$sw" 2>/dev/null || true
}
trap cleanup EXIT INT TERM

. "$(dirname "$0")/netns-pair.sh"
netns_pair "$ctl" "$sw" "$vc" "$vs"

# One log, replaced on each run, in the user's cache folder.
logdir="${XDG_CACHE_HOME:-${HOME:-/root}/.cache}/hdmi-matrix"
mkdir -p "$logdir"
log="$logdir/hdmi-matrix-sim-network-demo.log"
ip netns exec "$sw" build/default/sim/hdmi-matrix-sim --no-pty --tcp-bind 169.254.77.2 \
  --udp-bind 0.0.0.0 --connected-inputs 1,3 --connected-outputs A >"$log" 2>&1 &
sim_pid=$!
for _ in $(seq 50); do grep -q '^READY' "$log" 2>/dev/null && break; sleep 0.1; done
if ! grep -q '^READY' "$log" 2>/dev/null; then
  echo "run-network-demo.sh: the simulator did not start:" >&2; cat "$log" >&2; exit 1
fi
echo "run-network-demo.sh: simulator ready at 169.254.77.2 (log: $log)"
ip netns exec "$ctl" build/default/app/hdmi-matrix-controller --wide

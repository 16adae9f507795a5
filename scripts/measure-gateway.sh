#!/usr/bin/env bash
# Measures hdmi-matrix-gateway against the simulator on this machine (not a test):
#   added latency per command through the gateway against a direct connection (median, p90),
#   CPU of the gateway with 100 idle clients (status poll off and every 5 s),
#   RSS of the gateway with 10 switches and 100 clients.
#   scripts/measure-gateway.sh [BUILD_DIR] [QUERIES] [IDLE_SECONDS]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/default}
cmake --build "$build" --target hmc-gateway-measure >/dev/null
"$build/tests/gateway/hmc-gateway-measure" "${2:-2000}" "${3:-20}"

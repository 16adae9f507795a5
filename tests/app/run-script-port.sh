#!/usr/bin/env bash
# scripts/run.sh with port 8000 taken (by this test, or by anyone else): the simulator's TCP
# service takes a free port and the script says which; once the window is up the script says so,
# and, on the Xvfb it started, how to take a screenshot of it.
#   run-script-port.sh SOURCE_DIR BUILD_DIR
set -u
src=$1 bindir=$2
work=$(mktemp -d)
holder="" script=""
cleanup() {
  [ -n "$script" ] && kill -TERM "$script" 2>/dev/null && wait "$script" 2>/dev/null
  [ -n "$holder" ] && kill "$holder" 2>/dev/null && wait "$holder" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

# Hold 127.0.0.1:8000 while the script starts; if something else holds it, so much the better.
python3 -c '
import socket, sys, time
s = socket.socket()
try:
    s.bind(("127.0.0.1", 8000)); s.listen(1)
except OSError:
    pass
print("holding", flush=True)
time.sleep(300)
' >"$work/holder" 2>&1 &
holder=$!
for _ in $(seq 50); do grep -q holding "$work/holder" && break; sleep 0.1; done

env -u DISPLAY -u WAYLAND_DISPLAY HMC_PORT_DIR="$work/ports" HMC_BUILD_DIR="$bindir" \
  TMPDIR="$work" XDG_CACHE_HOME="$work/cache" \
  "$src/scripts/run.sh" --no-install --no-build >"$work/out" 2>&1 &
script=$!
for _ in $(seq 900); do
  grep -q "window is up" "$work/out" && break
  kill -0 "$script" 2>/dev/null || break
  sleep 0.1
done
sleep 0.2
cat "$work/out"
status=0
grep -q "port 8000 is taken" "$work/out" || { echo "FAIL: no word of port 8000 being taken"; status=1; }
grep -Eq "simulator ready on COM200, TCP on 127.0.0.1:[0-9]+ " "$work/out" \
  || { echo "FAIL: the port taken instead is not named"; status=1; }
grep -q "TCP on 127.0.0.1:8000 " "$work/out" && { echo "FAIL: the simulator claims port 8000"; status=1; }
grep -q "window is up on display :" "$work/out" || { echo "FAIL: no word of the window"; status=1; }
grep -q "import -display :[0-9]* -window root" "$work/out" \
  || { echo "FAIL: no screenshot command for the Xvfb display"; status=1; }
[ "$status" = 0 ] && echo "run.sh took a free port and said so"
exit "$status"

#!/usr/bin/env bash
# Builds the Debian package from the default build and checks it:
#   - lintian reports no errors; the desktop entry and the AppStream metadata validate clean
#   - the package installs with apt-get on this machine
#   - the installed programs run from /usr/bin (--help, a simulator start, a scramble round trip)
#     and their manual pages are found
#   - the installed controller opens its window under Xvfb with the installed icon
#   - the package removes cleanly (no file of it is left behind)
# Needs root or sudo. A copy of the package installed before is left alone: the script stops.
#   scripts/package.sh [--screenshot FILE]   also saves a picture of the installed controller
set -euo pipefail
cd "$(dirname "$0")/.."

screenshot=""
if [ "${1:-}" = "--screenshot" ]; then
  screenshot=$(realpath -m "${2:?--screenshot needs a file}")
elif [ $# -gt 0 ]; then
  echo "usage: scripts/package.sh [--screenshot FILE]" >&2
  exit 2
fi

SUDO=""
if [ "$(id -u)" != 0 ]; then SUDO="sudo"; fi
pkg=hdmi-matrix-controller
build=$PWD/build/default
work=$(mktemp -d)
installed=0
xvfb_pid=""
app_pid=""
sim_pid=""

cleanup() {
  local rc=$?
  [ -n "$app_pid" ] && kill "$app_pid" 2>/dev/null || true
  [ -n "$sim_pid" ] && kill "$sim_pid" 2>/dev/null || true
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
  if [ "$installed" = 1 ]; then $SUDO apt-get purge -y -qq "$pkg" >/dev/null 2>&1 || true; fi
  rm -rf "$work"
  exit "$rc"
}
trap cleanup EXIT

step() { echo "== $*"; }
fail() { echo "package check FAILED: $*" >&2; exit 1; }

if dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'ok installed'; then
  fail "$pkg is installed already; remove it first (apt-get purge $pkg)"
fi

step "build"
cmake --preset default >/dev/null
cmake --build --preset default -j "$(nproc)" --target hmc_packaging_files
rm -f "$build"/package/*.deb
(cd "$build" && cpack -G DEB >/dev/null)
deb=$(ls "$build"/package/"$pkg"_*.deb)
echo "$deb"
dpkg-deb --field "$deb" Version Depends

step "lintian"
# Errors fail the check; warnings and notes are shown.
lintian --fail-on error --display-info "$deb" 2>&1 | grep -v 'running with root privileges' || true
lintian --fail-on error "$deb" >/dev/null 2>&1 || fail "lintian reports errors"
echo "no errors"

step "desktop entry and AppStream metadata"
dpkg-deb -x "$deb" "$work/root"
desktop=$(ls "$work"/root/usr/share/applications/*.desktop)
metainfo=$(ls "$work"/root/usr/share/metainfo/*.metainfo.xml)
desktop-file-validate "$desktop" || fail "desktop-file-validate"
out=$(desktop-file-validate "$desktop" 2>&1)
[ -z "$out" ] || fail "desktop-file-validate: $out"
echo "desktop-file-validate: clean"
appstreamcli validate --no-net "$metainfo" || fail "appstreamcli validate"
icon=$(sed -n 's/^Icon=//p' "$desktop")
[ -f "$work/root/usr/share/icons/hicolor/scalable/apps/$icon.svg" ] \
  || fail "the desktop entry names icon $icon, which the package does not hold"

step "install"
$SUDO apt-get install -y -qq --no-install-recommends "$deb" 2>&1 \
  | grep -v -e 'unsandboxed as root' -e '^Selecting\|^Preparing\|^Unpacking\|^(Reading' || true
installed=1
dpkg-query -W -f='${Status}\n' "$pkg" | grep -q 'ok installed' || fail "not installed"
mapfile -t programs < <(dpkg -L "$pkg" | grep '^/usr/bin/')
[ "${#programs[@]}" -ge 3 ] || fail "programs missing from /usr/bin: ${programs[*]}"

step "installed programs"
for p in "${programs[@]}"; do
  [ "$(command -v "$(basename "$p")")" = "$p" ] || fail "$(basename "$p") is not found on PATH"
  "$p" --help >"$work/help" || fail "$p --help"
  echo "\$ $(basename "$p") --help   (first lines)"
  head -n 3 "$work/help" | sed 's/^/  /'
  man -w "$(basename "$p")" >/dev/null || fail "no manual page for $(basename "$p")"
done
echo "manual pages: found for ${#programs[@]} programs"
for c in $(dpkg -L "$pkg" | grep '^/usr/share/bash-completion/completions/.'); do
  bash -c 'source "$1" && complete -p "$(basename "$1")"' _ "$c" >/dev/null \
    || fail "the bash completion $c does not register itself"
  echo "bash completion: $(basename "$c") registers"
done

# The simulator starts from its installed path and serves TCP on loopback only.
/usr/bin/hdmi-matrix-sim --no-pty --tcp-port auto --quiet >"$work/sim.out" 2>&1 &
sim_pid=$!
for _ in $(seq 50); do grep -q '^READY' "$work/sim.out" && break; sleep 0.1; done
grep '^READY' "$work/sim.out" || fail "the installed simulator did not start: $(cat "$work/sim.out")"
kill "$sim_pid"
wait "$sim_pid" || fail "the installed simulator did not stop cleanly on SIGTERM"
sim_pid=""

head -c 4096 /dev/urandom >"$work/image.bin"
hmc-fw-scramble "$work/image.bin" "$work/fw.bin"
hmc-fw-scramble "$work/fw.bin" "$work/back.bin"
cmp -s "$work/image.bin" "$work/back.bin" || fail "hmc-fw-scramble round trip"
echo "hmc-fw-scramble: round trip ok"

step "the installed controller under Xvfb"
display=""
for n in $(seq 90 120); do
  if [ ! -e "/tmp/.X$n-lock" ] && [ ! -e "/tmp/.X11-unix/X$n" ]; then display=":$n"; break; fi
done
[ -n "$display" ] || fail "no free X display number"
Xvfb "$display" -screen 0 1024x768x24 -nolisten tcp >/dev/null 2>&1 &
xvfb_pid=$!
export DISPLAY=$display
for _ in $(seq 50); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done
(cd "$work" && exec env -u QT_QPA_PLATFORM /usr/bin/hdmi-matrix-controller >"$work/app.out" 2>&1) &
app_pid=$!
win=""
for _ in $(seq 100); do
  for w in $(xdotool search --onlyvisible --class hdmi-matrix-controller 2>/dev/null); do
    if xprop -id "$w" _NET_WM_ICON 2>/dev/null | grep -q 'Icon'; then win=$w; break 2; fi
  done
  kill -0 "$app_pid" 2>/dev/null || fail "the controller exited: $(cat "$work/app.out")"
  sleep 0.1
done
[ -n "$win" ] || fail "no window with an icon appeared"
echo "window $win: $(xprop -id "$win" WM_CLASS | sed 's/.*= //'), $(xdotool getwindowname "$win")"

# The icon the window carries, against the installed SVG drawn at the same size.
xprop -id "$win" -notype -f _NET_WM_ICON 32c _NET_WM_ICON | python3 -c '
import sys
v = [int(x) for x in sys.stdin.read().split("=", 1)[1].replace(",", " ").split()]
i, sizes = 0, []
while i + 2 <= len(v):
    w, h = v[i], v[i + 1]
    px = v[i + 2:i + 2 + w * h]
    sizes.append(w)
    if w == 128:
        with open(sys.argv[1], "wb") as f:
            f.write(b"P7\nWIDTH %d\nHEIGHT %d\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n" % (w, h))
            f.write(bytes(b for p in px for b in ((p >> 16) & 255, (p >> 8) & 255, p & 255, (p >> 24) & 255)))
    i += 2 + w * h
print("window icon sizes:", " ".join(map(str, sizes)))
' "$work/window-icon.pam"
[ -f "$work/window-icon.pam" ] || fail "the window icon has no 128x128 image"
rsvg-convert -w 128 -h 128 "/usr/share/icons/hicolor/scalable/apps/$icon.svg" -o "$work/svg-icon.png"
convert "$work/window-icon.pam" -background white -flatten "$work/window-icon.png"
convert "$work/svg-icon.png" -background white -flatten "$work/svg-flat.png"
rmse=$(compare -metric RMSE "$work/window-icon.png" "$work/svg-flat.png" null: 2>&1 | sed 's/.*(\(.*\))/\1/' || true)
echo "window icon against the installed SVG: RMSE $rmse"
awk -v e="$rmse" 'BEGIN { exit !(e < 0.03) }' || fail "the window icon differs from the installed SVG"

if [ -n "$screenshot" ]; then
  import -window root "$work/root.png"
  # The window (top-left, no window manager moves it) beside the two icons.
  geom=$(xdotool getwindowgeometry --shell "$win")
  eval "$geom"
  convert "$work/root.png" -crop "${WIDTH}x${HEIGHT}+${X}+${Y}" +repage "$work/window.png"
  montage -background '#f0f0f0' -font DejaVu-Sans -pointsize 12 \
    -label 'the window icon' "$work/window-icon.png" \
    -label 'the installed SVG' "$work/svg-icon.png" \
    -tile 1x2 -geometry '150x128>+6+8' "$work/icons.png"
  convert "$work/window.png" "$work/icons.png" -background '#f0f0f0' -gravity north +append \
    "$screenshot"
  echo "screenshot: $screenshot"
fi
kill "$app_pid"
wait "$app_pid" 2>/dev/null || true
app_pid=""
kill "$xvfb_pid"
wait "$xvfb_pid" 2>/dev/null || true
xvfb_pid=""

step "remove"
mapfile -t files < <(dpkg -L "$pkg" | while read -r f; do [ -d "$f" ] || echo "$f"; done)
$SUDO apt-get purge -y -qq "$pkg" >/dev/null
installed=0
dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'ok installed' && fail "still installed"
left=()
for f in "${files[@]}"; do [ -e "$f" ] && left+=("$f"); done
[ "${#left[@]}" = 0 ] || fail "left behind: ${left[*]}"
echo "removed: ${#files[@]} files gone"
echo "package check passed: $(basename "$deb")"

#!/usr/bin/env bash
# Builds the Debian package from the default build and checks it without touching the system:
#   - lintian reports no errors; the desktop entry and the AppStream metadata validate clean
#   - apt could install it here: its dependencies resolve (a simulation, nothing is installed)
#   - the package, unpacked into a throwaway folder, holds only files under /usr, and its
#     programs run from there (--help, a simulator start, a scramble round trip), with their
#     manual pages and the bash completion
#   - the controller from the unpacked package opens its window under Xvfb with the icon the
#     package installs
# Nothing is installed or removed: no root needed. scripts/test.sh runs this.
#
#   scripts/package.sh [--install] [--screenshot FILE]
#
# --install            also installs the package on this machine with apt-get, runs the
#                      installed programs from /usr/bin, and removes it again (purge), checking
#                      that no file of it is left. Needs root or sudo; stops when the package is
#                      installed already. Only for a throwaway machine: test.sh never asks for it.
# --screenshot FILE    saves a picture of the controller's window next to its icon
set -euo pipefail
cd "$(dirname "$0")/.."

screenshot=""
real_install=0
while [ $# -gt 0 ]; do
  case "$1" in
    --install) real_install=1; shift ;;
    --screenshot) screenshot=$(realpath -m "${2:?--screenshot needs a file}"); shift 2 ;;
    -h|--help) awk 'NR > 1 && /^#/ { sub(/^# ?/, ""); print; next } NR > 1 { exit }' "$0"; exit 0 ;;
    *) echo "usage: scripts/package.sh [--install] [--screenshot FILE]" >&2; exit 2 ;;
  esac
done

SUDO=""
if [ "$(id -u)" != 0 ]; then SUDO="sudo"; fi
pkg=hdmi-matrix-controller
build=$PWD/build/default
work=$(mktemp -d)
root=$work/root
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

# The programs run here write nothing into the user's home: they get one of their own.
export HOME=$work/home XDG_CONFIG_HOME=$work/home/.config XDG_CACHE_HOME=$work/home/.cache
mkdir -p "$HOME"
if [ -z "${XDG_RUNTIME_DIR:-}" ] || [ ! -d "$XDG_RUNTIME_DIR" ]; then
  export XDG_RUNTIME_DIR=$work/runtime
  mkdir -m 700 "$XDG_RUNTIME_DIR"
fi

if [ "$real_install" = 1 ] && dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'ok installed'; then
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
lintian_rc=0
lintian --fail-on error --display-info "$deb" >"$work/lintian" 2>&1 || lintian_rc=$?
grep -v 'running with root privileges' "$work/lintian" || true
[ "$lintian_rc" = 0 ] || fail "lintian reports errors"
echo "no errors"

step "unpacked into a throwaway folder"
dpkg-deb -x "$deb" "$root"
outside=$(dpkg-deb -c "$deb" | awk '{ print $6 }' | grep -v -e '^\./$' -e '^\./usr/' || true)
[ -z "$outside" ] || fail "files outside /usr: $outside"
owners=$(dpkg-deb -c "$deb" | awk '$2 != "root/root" { print $6 }')
[ -z "$owners" ] || fail "files not owned by root: $owners"
echo "$(dpkg-deb -c "$deb" | grep -vc '/$') files, all under /usr, owned by root"

# What the package holds in /usr/bin and as bash completions, by name.
mapfile -t program_names < <(dpkg-deb -c "$deb" | awk '{ print $6 }' | sed -n 's|^\./usr/bin/\(..*\)$|\1|p')
mapfile -t completion_names < <(dpkg-deb -c "$deb" | awk '{ print $6 }' \
  | sed -n 's|^\./usr/share/bash-completion/completions/\(..*\)$|\1|p')

step "desktop entry and AppStream metadata"
desktop=$(ls "$root"/usr/share/applications/*.desktop)
metainfo=$(ls "$root"/usr/share/metainfo/*.metainfo.xml)
out=$(desktop-file-validate "$desktop" 2>&1) || fail "desktop-file-validate: $out"
[ -z "$out" ] || fail "desktop-file-validate: $out"
echo "desktop-file-validate: clean"
appstreamcli validate --no-net "$metainfo" || fail "appstreamcli validate"
icon=$(sed -n 's/^Icon=//p' "$desktop")
svg=$root/usr/share/icons/hicolor/scalable/apps/$icon.svg
[ -f "$svg" ] || fail "the desktop entry names icon $icon, which the package does not hold"

step "dependencies (apt-get --simulate: nothing is installed)"
# The simulation resolves the package's dependencies against this machine's package lists, as
# a real installation would, and changes nothing.
apt-get install --simulate --no-install-recommends "$deb" >"$work/simulate" 2>&1 \
  || { cat "$work/simulate" >&2; fail "apt cannot install the package here"; }
grep -E '^(Inst|Conf) ' "$work/simulate" | sed 's/^/  /' || true
echo "dependencies resolve: $(dpkg-deb --field "$deb" Depends)"

# check_programs BINDIR MANDIR COMPLETIONDIR: every program runs --help, has a manual page,
# and the bash completions register themselves.
check_programs() {
  local bindir=$1 mandir=$2 compdir=$3 p c name
  local programs=()
  for name in "${program_names[@]}"; do programs+=("$bindir/$name"); done
  [ "${#programs[@]}" -ge 3 ] || fail "programs missing from the package: ${program_names[*]}"
  for p in "${programs[@]}"; do
    [ -x "$p" ] || fail "$p is missing"
    "$p" --help >"$work/help" || fail "$p --help"
    echo "\$ $(basename "$p") --help   (first lines)"
    head -n 3 "$work/help" | sed 's/^/  /'
    man -M "$mandir" -w "$(basename "$p")" >/dev/null || fail "no manual page for $(basename "$p")"
  done
  echo "manual pages: found for ${#programs[@]} programs"
  for name in "${completion_names[@]}"; do
    c=$compdir/$name
    bash -c 'source "$1" && complete -p "$(basename "$1")"' _ "$c" >/dev/null \
      || fail "the bash completion $c does not register itself"
    echo "bash completion: $(basename "$c") registers"
  done

  # The simulator starts and serves TCP on loopback only.
  "$bindir/hdmi-matrix-sim" --no-pty --tcp-port auto --quiet >"$work/sim.out" 2>&1 &
  sim_pid=$!
  for _ in $(seq 50); do grep -q '^READY' "$work/sim.out" && break; sleep 0.1; done
  grep '^READY' "$work/sim.out" || fail "the simulator did not start: $(cat "$work/sim.out")"
  kill "$sim_pid"
  wait "$sim_pid" || fail "the simulator did not stop cleanly on SIGTERM"
  sim_pid=""

  head -c 4096 /dev/urandom >"$work/image.bin"
  "$bindir/hmc-fw-scramble" "$work/image.bin" "$work/fw.bin"
  "$bindir/hmc-fw-scramble" "$work/fw.bin" "$work/back.bin"
  cmp -s "$work/image.bin" "$work/back.bin" || fail "hmc-fw-scramble round trip"
  echo "hmc-fw-scramble: round trip ok"
}

# check_window CONTROLLER SVG: the controller opens its window under Xvfb, and the window's icon
# is the SVG drawn at the same size.
check_window() {
  local controller=$1 svg=$2 display="" n w win="" rmse geom side
  for n in $(seq 90 120); do
    if [ ! -e "/tmp/.X$n-lock" ] && [ ! -e "/tmp/.X11-unix/X$n" ]; then display=":$n"; break; fi
  done
  [ -n "$display" ] || fail "no free X display number"
  # -noreset: the readiness check below is the server's only client; were the server to reset as
  # it leaves, the controller connecting just then would be turned away.
  Xvfb "$display" -screen 0 1024x768x24 -nolisten tcp -noreset >/dev/null 2>&1 &
  xvfb_pid=$!
  export DISPLAY=$display
  for _ in $(seq 50); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done
  # A home folder of its own, to see that the controller writes nothing there.
  rm -rf "$work/app-home"
  mkdir "$work/app-home"
  (cd "$work" && exec env -u QT_QPA_PLATFORM -u XDG_CONFIG_HOME -u XDG_CACHE_HOME \
    HOME="$work/app-home" "$controller" >"$work/app.out" 2>&1) &
  app_pid=$!
  for _ in $(seq 100); do
    for w in $(xdotool search --onlyvisible --class hdmi-matrix-controller 2>/dev/null); do
      if xprop -id "$w" _NET_WM_ICON 2>/dev/null | grep -q 'Icon'; then win=$w; break 2; fi
    done
    kill -0 "$app_pid" 2>/dev/null || fail "the controller exited: $(cat "$work/app.out")"
    sleep 0.1
  done
  [ -n "$win" ] || fail "no window with an icon appeared"
  echo "window $win: $(xprop -id "$win" WM_CLASS | sed 's/.*= //'), $(xdotool getwindowname "$win")"

  # The icon the window carries, against the SVG drawn at the same size.
  rm -f "$work/window-icon.pam"
  xprop -id "$win" -notype -f _NET_WM_ICON 32c _NET_WM_ICON | python3 -c '
import sys
v = [int(x) for x in sys.stdin.read().split("=", 1)[1].replace(",", " ").split()]
i, sizes, largest = 0, [], None
while i + 2 <= len(v):
    w, h = v[i], v[i + 1]
    sizes.append(w)
    if w == h and w >= 48 and (largest is None or w > largest[0]):
        largest = (w, v[i + 2:i + 2 + w * h])
    i += 2 + w * h
print("window icon sizes:", " ".join(map(str, sizes)))
if largest:
    w, px = largest
    with open(sys.argv[1], "wb") as f:
        f.write(b"P7\nWIDTH %d\nHEIGHT %d\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n" % (w, w))
        f.write(bytes(b for p in px for b in ((p >> 16) & 255, (p >> 8) & 255, p & 255, (p >> 24) & 255)))
' "$work/window-icon.pam"
  # The largest picture the window carries (the sizes a window's icon is shown at; launchers take
  # the SVG through the desktop entry), against the SVG drawn at that size.
  [ -f "$work/window-icon.pam" ] || fail "the window icon has no square image of 48 pixels or more"
  side=$(head -n 3 "$work/window-icon.pam" | sed -n 's/^WIDTH //p')
  rsvg-convert -w "$side" -h "$side" "$svg" -o "$work/svg-icon.png"
  convert "$work/window-icon.pam" -background white -flatten "$work/window-icon.png"
  convert "$work/svg-icon.png" -background white -flatten "$work/svg-flat.png"
  rmse=$(compare -metric RMSE "$work/window-icon.png" "$work/svg-flat.png" null: 2>&1 | sed 's/.*(\(.*\))/\1/' || true)
  echo "window icon against the packaged SVG: RMSE $rmse"
  # Both renderers differ only along the edges, whose share of the picture grows as it gets
  # smaller: 0.03 at 128 pixels, 0.06 at 64 (measured 0.034 there; the same picture shifted by two
  # pixels is 0.14, mirrored 0.26).
  awk -v e="$rmse" -v s="$side" 'BEGIN { exit !(e < 0.03 * 128 / s) }' ||
    fail "the window icon differs from the packaged SVG"

  if [ -n "$screenshot" ]; then
    import -window root "$work/root.png"
    # The window (top-left, no window manager moves it) beside the two icons.
    geom=$(xdotool getwindowgeometry --shell "$win")
    eval "$geom"
    convert "$work/root.png" -crop "${WIDTH}x${HEIGHT}+${X}+${Y}" +repage "$work/window.png"
    montage -background '#f0f0f0' -font DejaVu-Sans -pointsize 12 \
      -label 'the window icon' "$work/window-icon.png" \
      -label 'the packaged SVG' "$work/svg-icon.png" \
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
  [ -z "$(ls -A "$work/app-home")" ] \
    || fail "the controller wrote into its home folder: $(cd "$work/app-home" && find . -type f)"
}

step "the unpacked programs"
check_programs "$root/usr/bin" "$root/usr/share/man" "$root/usr/share/bash-completion/completions"

step "the unpacked controller under Xvfb"
check_window "$root/usr/bin/hdmi-matrix-controller" "$svg"

if [ "$real_install" = 0 ]; then
  echo "package check passed: $(basename "$deb") (nothing installed; --install also installs and removes it)"
  exit 0
fi

step "install (--install)"
$SUDO apt-get install -y -q --no-install-recommends "$deb" 2>&1 \
  | grep -v -e 'unsandboxed as root' -e '^Selecting\|^Preparing\|^Unpacking\|^(Reading' || true
installed=1
dpkg-query -W -f='${Status}\n' "$pkg" | grep -q 'ok installed' || fail "not installed"
for name in "${program_names[@]}"; do
  [ "$(command -v "$name")" = "/usr/bin/$name" ] || fail "$name is not found on PATH"
done

step "installed programs"
check_programs /usr/bin /usr/share/man /usr/share/bash-completion/completions

step "the installed controller under Xvfb"
check_window /usr/bin/hdmi-matrix-controller "/usr/share/icons/hicolor/scalable/apps/$icon.svg"

step "remove"
mapfile -t files < <(dpkg -L "$pkg" | while read -r f; do [ -d "$f" ] || echo "$f"; done)
$SUDO apt-get purge -y -qq "$pkg" >/dev/null
installed=0
dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'ok installed' && fail "still installed"
left=()
for f in "${files[@]}"; do [ -e "$f" ] && left+=("$f"); done
[ "${#left[@]}" = 0 ] || fail "left behind: ${left[*]}"
echo "removed: ${#files[@]} files gone"
echo "package check passed: $(basename "$deb") (installed, run and removed)"

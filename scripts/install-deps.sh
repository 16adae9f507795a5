#!/usr/bin/env bash
# Installs what building, running and testing need, from Debian's packages.
#
#   scripts/install-deps.sh            install what is missing (apt-get update first)
#   HMC_SKIP_INSTALL=1 scripts/...     do nothing (run.sh --no-install and test.sh --no-install
#                                      set it)
#
# When every package is installed already, nothing is asked of apt (no update, no network).
# Otherwise apt-get's own lines show what is fetched, unpacked and set up as it happens (on a
# fresh machine that is a few hundred packages and takes minutes).
set -euo pipefail
if [ "${HMC_SKIP_INSTALL:-0}" = 1 ]; then exit 0; fi

packages=(
  # building
  build-essential cmake ninja-build pkg-config ccache libudev-dev
  qt6-base-dev qt6-base-dev-tools libgl-dev libxcb1-dev libfontconfig-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  # the fuzzer and the sanitizers
  clang libclang-rt-14-dev
  # the GUI tests, run.sh and the screenshots: a virtual display and tools to look at it
  xvfb xauth x11-utils xdotool imagemagick
  fonts-noto-cjk fonts-dejavu-core fonts-liberation2
  # the network tests make network namespaces with ip (iproute2)
  iproute2
  # the gateway: readiness (libsystemd), HTTP (QHttpServer), its unit checked (systemd-analyze)
  libsystemd-dev qt6-httpserver-dev systemd
  # the gateway's page tested in headless Chromium driven by Selenium
  chromium chromium-driver python3-selenium util-linux
  # the gateway's MQTT client (libmosquitto) and the broker and clients its tests start
  libmosquitto-dev mosquitto mosquitto-clients
  # the package checks
  python3 dpkg-dev lintian appstream desktop-file-utils librsvg2-bin man-db
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'ok installed'; then
    missing+=("$p")
  fi
done
if [ "${#missing[@]}" = 0 ]; then
  echo "install-deps: all ${#packages[@]} packages are installed"
  exit 0
fi

SUDO=""
if [ "$(id -u)" != 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
echo "install-deps: installing ${#missing[@]} packages and what they need: ${missing[*]}"
echo "install-deps: apt-get update"
$SUDO apt-get update -q
# -q keeps one line per step (Get, Unpacking, Setting up) and drops the progress bars, which
# are noise in a log.
$SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
echo "install-deps: done"

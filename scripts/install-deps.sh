#!/usr/bin/env bash
# Installs what building, running and testing need, from Debian's packages.
set -euo pipefail
if [ "${HMC_SKIP_INSTALL:-0}" = 1 ]; then exit 0; fi
SUDO=""
if [ "$(id -u)" != 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends \
  build-essential cmake ninja-build pkg-config ccache libudev-dev libsystemd-dev \
  qt6-base-dev qt6-base-dev-tools libgl-dev libxcb1-dev \
  libgtest-dev libgmock-dev libbenchmark-dev \
  clang libclang-rt-14-dev \
  xvfb xauth x11-utils xdotool imagemagick \
  fonts-noto-cjk fonts-dejavu-core fonts-liberation2 \
  python3 dpkg-dev lintian appstream desktop-file-utils librsvg2-bin man-db \
  >/dev/null
# The gateway's MQTT client (libmosquitto) and the broker and clients its tests start.
$SUDO apt-get install -y -qq --no-install-recommends \
  libmosquitto-dev mosquitto mosquitto-clients \
  >/dev/null

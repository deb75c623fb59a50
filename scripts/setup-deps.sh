#!/bin/sh
# Installs the Debian packages the project builds, runs and tests with, when any is missing.
set -eu
PACKAGES="build-essential cmake pkg-config libglew-dev libegl-dev libgl-dev libegl-mesa0 libgl1-mesa-dri libstb-dev libgtest-dev googletest ffmpeg"
missing=""
for p in $PACKAGES; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
done
[ -z "$missing" ] && exit 0
SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO="sudo"
echo "installing:$missing"
$SUDO apt-get update -qq
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq $missing

#!/bin/sh
# Main job: install what is missing, build the plug-in and the headless host, and render the
# built-in synthetic clip through the plug-in into out/ as PNG frames.
set -eu
cd "$(dirname "$0")/.."
./scripts/setup-deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQFX_DEBUG_STATS=OFF -DQFX_ASSERTIONS=OFF >/dev/null
cmake --build build -j2 --target QuarnTileShear fxhost
mkdir -p out
./build/fxhost render build/QuarnTileShear.so --input synth:dancer --output out/tileshear_%04d.png \
  --size 1280x720 --frames 24 --fps 30 --check-state
echo "frames written to out/"

#!/bin/sh
# Test job: install what is missing, build everything and run every test, then the Windows check
# (the cross-built DLL and fxhost.exe under Wine against the Linux build).
set -eu
cd "$(dirname "$0")/.."
./scripts/setup-deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j2
cd build && ctest --output-on-failure -j2
cd .. && ./scripts/windows-check.sh

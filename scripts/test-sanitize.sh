#!/bin/sh
# The test suite under AddressSanitizer and UndefinedBehaviorSanitizer (LeakSanitizer included).
set -eu
cd "$(dirname "$0")/.."
./scripts/setup-deps.sh
cmake -S . -B build-asan -DQFX_SANITIZE=ON -DQFX_ASSERTIONS=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build-asan -j2
cd build-asan && ctest --output-on-failure -j2

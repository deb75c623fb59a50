#!/bin/sh
# Test job: install what is missing, build everything and run every test, a short sanitizer pass
# of the plugMain fuzz driver, then the Windows check (the cross-built DLL and fxhost.exe under
# Wine against the Linux build).
set -eu
cd "$(dirname "$0")/.."
./scripts/setup-deps.sh
# The test build keeps assert() (the GL owners' release checks) and the debug-stats checks: every
# new target is poisoned and every draw is checked for a texture both sampled and attached.
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQFX_DEBUG_STATS=ON -DQFX_ASSERTIONS=ON >/dev/null
cmake --build build -j2
cd build && ctest --output-on-failure -j2
cd ..
# A short pass of the random plugMain host under AddressSanitizer and UndefinedBehaviorSanitizer
# (the whole suite under them is scripts/test-sanitize.sh).
cmake -S . -B build-asan -DQFX_SANITIZE=ON -DQFX_ASSERTIONS=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build-asan -j2 --target plugmain_fuzz
LSAN_OPTIONS="suppressions=$PWD/tests/lsan.supp:print_suppressions=0:intercept_tls_get_addr=0" \
  ./build-asan/tests/plugmain_fuzz --calls 20000 --seed 1
./scripts/windows-check.sh

#!/usr/bin/env bash
# Builds qz3-panel twice (plain, and with AddressSanitizer + UndefinedBehaviorSanitizer) and
# runs every test in both builds, builds it plain once more in a Debian 13 system and runs every
# test there, then runs each fuzz target for a short while.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

scripts/install-deps.sh

scripts/build.sh build
(cd build && ctest --output-on-failure -j 2)
# The same on Debian 13 (GCC 14, Qt 6.8), in a system kept under build-trixie/.
scripts/debian13.sh build-trixie
# The USB path on a real kernel (uhid, hidraw, udev, a USB gadget) in a throwaway VM.
tests/vm/run.sh --build build --timeout 1500 -- tests/vm/checks.sh build

scripts/build.sh build-asan -DQZ3_SANITIZE=ON
(cd build-asan &&
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
    ctest --output-on-failure -j 2)

# Each fuzz target for 20 seconds (long campaigns: scripts/fuzz.sh SECONDS).
scripts/fuzz.sh 20

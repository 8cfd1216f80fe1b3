#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, AddressSanitizer + UndefinedBehaviorSanitizer) in
# build-fuzz and runs each for SECONDS (default 60) on a copy of its seed corpus from
# fuzz/corpus. A target fails on any crash, leak, time-out or sanitizer report; the findings
# are kept in build-fuzz/findings/TARGET. Ends with "N passed, M failed".
#
#   scripts/fuzz.sh [SECONDS] [TARGET...]
#
# FUZZ_BUILD_DIR names another build tree; FUZZ_JOBS the build's parallel jobs (default 2).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

seconds=${1:-60}
shift || true
case $seconds in '' | *[!0-9]*) echo "fuzz.sh: SECONDS must be a whole number" >&2; exit 2 ;; esac
build=${FUZZ_BUILD_DIR:-build-fuzz}
all_targets=(fuzz_engine fuzz_descriptor fuzz_para_file fuzz_update_answer fuzz_ini fuzz_gbk
  fuzz_vhid_hello fuzz_assignment fuzz_preset_import fuzz_lock_holder)
targets=("${@:-${all_targets[@]}}")

scripts/install-deps.sh
CC=clang CXX=clang++ cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQZ3_FUZZ=ON \
  -DQZ3_BUILD_TESTS=OFF -DQZ3_WERROR=OFF >/dev/null
cmake --build "$build" -j "${FUZZ_JOBS:-2}" --target "${targets[@]}"

passed=0
failed=0
for target in "${targets[@]}"; do
  seeds=fuzz/corpus/${target#fuzz_}
  work=$build/corpus/$target
  findings=$build/findings/$target
  mkdir -p "$work" "$findings"
  cp -n "$seeds"/* "$work"/ 2>/dev/null || true
  log=$build/findings/$target.log
  echo "== $target: $seconds s"
  # Leaks count (detect_leaks), and a single input slower than 10 s is a hang.
  if ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:symbolize=1 \
    UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    "$build/bin/$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
    -print_final_stats=1 -artifact_prefix="$findings/" "$work" >"$log" 2>&1; then
    passed=$((passed + 1))
    grep -E '^stat::number_of_executed_units|^Done ' "$log" | sed 's/^/   /' || true
  else
    failed=$((failed + 1))
    echo "   FAILED, see $log"
    grep -E 'ERROR|runtime error|SUMMARY|Test unit written' "$log" | head -5 | sed 's/^/   /' || true
  fi
done
echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]

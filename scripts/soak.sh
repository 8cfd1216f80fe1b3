#!/usr/bin/env bash
# Fault soak: qz3-sim with dropped, repeated, corrupted and split packets, and COMMANDS
# (default 10,000) random valid record changes, each read back from the device's next
# parameter report. Prints the commands failed, the commands that hung past their timeout,
# the lost writes and the wall time; exits 1 when a write was lost.
#
#   scripts/soak.sh [COMMANDS] [BUILD_DIR]
#
# SOAK_FAULTS replaces the simulator's fault options, SOAK_SEED the seed of both sides.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
commands=${1:-10000}
build=${2:-$root/build}
case $commands in '' | *[!0-9]*) echo "soak.sh: COMMANDS must be a whole number" >&2; exit 2 ;; esac
seed=${SOAK_SEED:-1}
faults=${SOAK_FAULTS:---drop 0.02 --repeat 0.05 --corrupt 0.02 --split 0.1}

if [ ! -x "$build/bin/qz3_soak" ] || [ ! -x "$build/bin/qz3-sim" ]; then
  cmake --build "$build" -j 2 --target qz3_soak qz3-sim >/dev/null
fi

bus=$(mktemp -d)
sim_pid=
cleanup() {
  [ -n "$sim_pid" ] && kill "$sim_pid" 2>/dev/null && wait "$sim_pid" 2>/dev/null
  rm -rf "$bus"
}
trap cleanup EXIT

# shellcheck disable=SC2086 # the fault options are words
"$build/bin/qz3-sim" --socket "$bus/orbel.sock" --ready-file "$bus/ready" --params 100 \
  --seed "$seed" $faults 2>"$bus/sim.log" &
sim_pid=$!
for _ in $(seq 100); do [ -e "$bus/ready" ] && break; sleep 0.1; done
[ -e "$bus/ready" ] || { echo "soak.sh: qz3-sim did not start" >&2; cat "$bus/sim.log" >&2; exit 1; }

echo "soak: $commands commands, faults: $faults, seed $seed"
"$build/bin/qz3_soak" --device "vhid:$bus/orbel.sock" --commands "$commands" --seed "$seed"

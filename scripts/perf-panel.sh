#!/usr/bin/env bash
# Prints the panel's start-up and idle figures against a simulated Orbel answering after 1 ms:
#   - wall time from process start to the first painted frame with the device's values on
#     enabled controls, and the output reports written to get there (device round trips);
#   - resident memory once connected;
#   - wake-ups per second while connected and idle (context switches of all threads over 10 s).
#   scripts/perf-panel.sh [BUILD_DIR]
# A figure to read, not a test: nothing here passes or fails.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
panel=$build/bin/qz3-panel
idle_seconds=10

if [ ! -x "$panel" ]; then
  cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build "$build" -j 2 --target qz3-panel
fi
# Whatever folder was named, relative or not, from here on it is a whole path.
build=$(cd "$build" && pwd)
panel=$build/bin/qz3-panel

tmp=$(mktemp -d)
pid=
cleanup() {
  [ -n "$pid" ] && kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null
  [ -n "${bus_pid:-}" ] && kill "$bus_pid" 2>/dev/null
  rm -rf "$tmp"
}
trap cleanup EXIT
# A private session bus and runtime folder keep this run apart from a panel the user may have
# open (the panel is one program whatever its file name).
export QZ3_RUNTIME_DIR=$tmp
bus_pid=
bus_address=$(dbus-daemon --session --fork --print-address=1 --print-pid=3 3>"$tmp/bus.pid")
bus_pid=$(cat "$tmp/bus.pid")
export DBUS_SESSION_BUS_ADDRESS=$bus_address

# Sum of voluntary and involuntary context switches over every thread of the process.
switches() {
  local total=0 n
  for status in /proc/"$1"/task/*/status; do
    n=$(awk '/^(voluntary|nonvoluntary)_ctxt_switches:/ { s += $2 } END { print s + 0 }' \
      "$status" 2>/dev/null || echo 0)
    total=$((total + n))
  done
  echo "$total"
}

start_ns=$(date +%s%N)
QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-offscreen} \
  "$panel" --simulate --sim-latency 1 --report-stats >"$tmp/out" 2>"$tmp/err" &
pid=$!

# Wait for the line the panel prints once the device's values are on enabled controls.
for _ in $(seq 1 300); do
  grep -q '^stats:' "$tmp/out" 2>/dev/null && break
  kill -0 "$pid" 2>/dev/null || { cat "$tmp/err" >&2; exit 1; }
  sleep 0.02
done
seen_ns=$(date +%s%N)
grep -q '^stats:' "$tmp/out" || { echo "the panel never became live" >&2; exit 1; }

echo "panel:   $panel (simulated device, 1 ms report latency, ${QT_QPA_PLATFORM:-offscreen})"
sed -n 's/^stats: /start-up: /p' "$tmp/out"
echo "start-up: live seen by this script after $(((seen_ns - start_ns) / 1000000)) ms (20 ms polling)"
echo "memory:  $(awk '/^VmRSS:/ { print $2, $3 }' /proc/$pid/status) resident once connected"

# Idle once the start's own work is over: the firmware check, which begins with the first frame,
# has had its second.
sleep 1
threads=$(ls /proc/$pid/task | wc -l)
before=$(switches "$pid")
sleep "$idle_seconds"
after=$(switches "$pid")
rate=$(awk -v n=$((after - before)) -v s="$idle_seconds" 'BEGIN { printf "%.1f", n / s }')
echo "idle:    $rate wake-ups per second over ${idle_seconds} s" \
  "($((after - before)) context switches, $threads threads, simulator included)"

#!/usr/bin/env bash
# Every start-up and speed figure side by side, in one run, each against its yardstick:
#   1. qz3ctl: `qz3ctl --version`, and `qz3ctl get` through a running panel, against
#      `qz3-sim --version` (a lean process of this project): median wall and CPU time; the
#      same two of qz3ctl-full (the commands on Qt, which qz3ctl runs for the others) beside;
#   2. the panel: time from process start to the first painted frame with the device's values
#      on enabled controls, with an external simulator and with --simulate (both answering
#      1 ms after each write), against a bare Qt dialog of the panel's size shown until its
#      first frame; the goal is the dialog's time x 1.5 plus the device's eight round trips
#      (the same dialog with a line of Chinese text beside it shows what any window with such
#      a text pays for its fonts);
#   3. flashing: flash_bench's wall time as a ratio to the device's own time.
#
#   bench/run-all.sh [BUILD_DIR] [RUNS]     (defaults: build, 11)
#
# Figures to read, never a test: nothing here passes or fails (a measurement that cannot be
# made says so and the others go on). The machine's load shows in
# them; run it more than once on a shared machine and read the medians.
set -euo pipefail
if [ "${1:-}" = --help ] || [ "${1:-}" = -h ]; then
  sed -n '2,/^set -euo/{/^set -euo/d;s/^# \{0,1\}//p}' "$0"
  exit 0
fi
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
runs=${2:-11}
latency_ms=1

targets=(qz3ctl qz3ctl-full qz3-sim qz3-panel flash_bench run_timed bare_dialog)
missing=()
for t in "${targets[@]}"; do [ -x "$build/bin/$t" ] || missing+=("$t"); done
if [ ${#missing[@]} -gt 0 ]; then
  [ -f "$build/CMakeCache.txt" ] ||
    cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  for t in "${missing[@]}"; do cmake --build "$build" -j 2 --target "$t" >/dev/null; done
fi
# Whatever folder was named, relative or not, from here on it is a whole path.
bin=$(cd "$build/bin" && pwd)
timed=$bin/run_timed

tmp=$(mktemp -d)
sim_pid=
panel_pid=
bus_pid=
cleanup() {
  [ -n "$panel_pid" ] && kill "$panel_pid" 2>/dev/null && wait "$panel_pid" 2>/dev/null
  [ -n "$sim_pid" ] && kill "$sim_pid" 2>/dev/null && wait "$sim_pid" 2>/dev/null
  [ -n "$bus_pid" ] && kill "$bus_pid" 2>/dev/null
  rm -rf "$tmp"
}
trap cleanup EXIT

# A private session bus, runtime folder and device bus keep this run apart from a panel the
# user may have open.
export QZ3_RUNTIME_DIR=$tmp/run
export QZ3_VHID_DIR=$tmp/vhid
mkdir -p "$QZ3_RUNTIME_DIR" "$QZ3_VHID_DIR"
bus_address=$(dbus-daemon --session --fork --print-address=1 --print-pid=3 3>"$tmp/bus.pid")
bus_pid=$(cat "$tmp/bus.pid")
export DBUS_SESSION_BUS_ADDRESS=$bus_address
export QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-offscreen}
socket=$QZ3_VHID_DIR/orbel.sock

"$bin/qz3-sim" --socket "$socket" --latency "$latency_ms" --ready-file "$tmp/sim.ready" \
  >/dev/null 2>&1 &
sim_pid=$!
for _ in $(seq 1 500); do [ -f "$tmp/sim.ready" ] && break; sleep 0.01; done
[ -f "$tmp/sim.ready" ] || { echo "qz3-sim did not start" >&2; exit 1; }

value() { sed -n "s/.*$1 *\([0-9.]*\) ms.*/\1/p"; }

echo "== machine: $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg); $runs runs each," \
  "medians (lowest-highest); ${QT_QPA_PLATFORM}"
echo
echo "== 1. command line start (process start to end)"
ctl_version=$("$timed" --runs "$runs" "qz3ctl --version" -- "$bin/qz3ctl" --version) || true
sim_version=$("$timed" --runs "$runs" "qz3-sim --version" -- "$bin/qz3-sim" --version) || true
# The full program (Qt), which qz3ctl runs for the other commands and without a panel.
full_version=$("$timed" --runs "$runs" "qz3ctl-full --version" -- "$bin/qz3ctl-full" --version) ||
  true
echo "$sim_version"
echo "$ctl_version"
echo "$full_version"

# A panel that owns the simulated device, for `qz3ctl get` to go through.
"$bin/qz3-panel" --device "vhid:$socket" --report-stats >"$tmp/panel.out" 2>"$tmp/panel.err" &
panel_pid=$!
for _ in $(seq 1 1000); do
  grep -q '^stats:' "$tmp/panel.out" 2>/dev/null && break
  kill -0 "$panel_pid" 2>/dev/null || break
  sleep 0.01
done
if grep -q '^stats:' "$tmp/panel.out"; then
  window=$(sed -n 's/^stats:.*window \([0-9]*\)x\([0-9]*\).*/\1 \2/p' "$tmp/panel.out")
  ctl_get=$("$timed" --runs "$runs" "qz3ctl get (through the panel)" -- "$bin/qz3ctl" get) || true
  full_get=$("$timed" --runs "$runs" "qz3ctl-full get (through panel)" -- \
    "$bin/qz3ctl-full" get) || true
  echo "$ctl_get"
  echo "$full_get"
else
  window=
  echo "the panel did not come up: $(head -3 "$tmp/panel.err")"
fi
if kill "$panel_pid" 2>/dev/null; then wait "$panel_pid" 2>/dev/null || true; fi
panel_pid=
awk -v lean="$(echo "$sim_version" | value wall)" -v ctl="$(echo "$ctl_version" | value wall)" \
  -v get="$(echo "${ctl_get:-}" | value wall)" 'BEGIN {
    if (lean > 0 && ctl > 0)
      printf "   qz3ctl --version / qz3-sim --version: %.2fx wall (goal 1.5x)\n", ctl / lean
    if (get != "" && ctl > 0) printf "   qz3ctl get - qz3ctl --version: %+.1f ms (goal 5 ms)\n", get - ctl
  }'

echo
echo "== 2. panel start (process start to live controls; a dialog: to its first frame)"
[ -n "$window" ] || window="640 480"
read -r width height <<<"$window"
bare=$("$timed" --runs "$runs" --until exposed "bare Qt dialog ${width}x${height}" -- \
  "$bin/bare_dialog" "$width" "$height") || true
echo "$bare"
# Not a yardstick of the goal: the same dialog with one line of the panel's Chinese text, the
# share of the panel's start that any window with such a text pays for its fonts.
texted=$("$timed" --runs "$runs" --until exposed "the same with a Chinese text" -- \
  "$bin/bare_dialog" "$width" "$height" "设备未连接 Vantri面板") || true
echo "$texted"
# Each start opens the device anew: the external simulator serves one host at a time, and
# the panel before has ended.
external=$("$timed" --runs "$runs" --until stats: "panel, qz3-sim ${latency_ms} ms" -- \
  "$bin/qz3-panel" --device "vhid:$socket" --report-stats) || true
echo "$external"
simulate=$("$timed" --runs "$runs" --until stats: "panel --simulate ${latency_ms} ms" -- \
  "$bin/qz3-panel" --simulate --sim-latency "$latency_ms" --report-stats) || true
echo "$simulate"
awk -v bare="$(echo "$bare" | value wall)" -v ext="$(echo "$external" | value wall)" \
  -v sim="$(echo "$simulate" | value wall)" -v rt="$((8 * latency_ms))" 'BEGIN {
    goal = 1.5 * bare + rt
    printf "   goal: 1.5 x %.1f + 8 round trips (%d ms) = %.1f ms\n", bare, rt, goal
    if (bare > 0 && ext > 0 && sim > 0)
      printf "   external simulator: %.2fx the goal; --simulate: %.2fx the goal\n", ext / goal, sim / goal
  }'

echo
echo "== 3. flashing (98,304 bytes; the device answers 2 x latency after each write)"
"$bin/flash_bench"

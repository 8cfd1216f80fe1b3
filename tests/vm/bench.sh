#!/usr/bin/env bash
# Figures over the real kernel's hidraw, run as root inside the test VM (tests/vm/run.sh):
#   tests/vm/bench.sh BUILD_DIR [PROGRAM_DIR]
# - wake-ups per second of the panel and of `qz3ctl monitor` while connected and idle;
# - bring-up time (open to the device's values) of qz3ctl and of the panel;
# - flashing 98,304 bytes through the uhid device, the simulator answering after 1 ms, as a
#   ratio to the same write straight to the simulator on the virtual bus.
# Figures to read, not a test: nothing here passes or fails. Under software emulation every
# time is several times what real hardware gives; the ratios and wake-up counts carry over.
# qz3ctl and qz3-panel come from PROGRAM_DIR when given (to compare with another build), the
# simulator and the bridge always from BUILD_DIR.
set -euo pipefail
build=$(cd "$1" && pwd)
bin=$build/bin
programs=${2:-$bin}
work=$(mktemp -d)
unset QZ3_VHID_DIR DISPLAY WAYLAND_DISPLAY
export QZ3_PANEL_HOME=$work/home
mkdir -p "$QZ3_PANEL_HOME"
idle_seconds=10
pids=()
trap 'kill "${pids[@]}" 2>/dev/null; wait 2>/dev/null; rm -rf "$work"' EXIT

modprobe uhid
modprobe hid-generic

wait_file() {
  for _ in $(seq 1 600); do
    [ -s "$1" ] && return 0
    sleep 0.05
  done
  echo "timed out waiting for $1" >&2
  exit 1
}

now_ms() { echo $(($(date +%s%N) / 1000000)); }

# Sum of voluntary and involuntary context switches over every thread of a process.
switches() {
  local total=0 n status
  for status in /proc/"$1"/task/*/status; do
    n=$(awk '/^(voluntary|nonvoluntary)_ctxt_switches:/ { s += $2 } END { print s + 0 }' \
      "$status" 2>/dev/null || echo 0)
    total=$((total + n))
  done
  echo "$total"
}

idle_rate() { # idle_rate PID: wake-ups per second over idle_seconds
  local before after
  before=$(switches "$1")
  sleep "$idle_seconds"
  after=$(switches "$1")
  awk -v n=$((after - before)) -v s="$idle_seconds" 'BEGIN { printf "%.1f", n / s }'
}

"$bin/qz3-sim" --socket "$work/sim.sock" --ready-file "$work/sim.ready" --latency 1 \
  >/dev/null 2>&1 &
pids+=($!)
wait_file "$work/sim.ready"
"$bin/qz3-uhid" --socket "$work/sim.sock" --ready-file "$work/node" >/dev/null 2>&1 &
pids+=($!)
wait_file "$work/node"
node=$(cat "$work/node")
echo "programs: $programs"
echo "device: qz3-sim (answers after 1 ms) behind uhid on $node"

# Bring-up: open to identification, records read and the engine idle.
times=()
for _ in 1 2 3 4 5; do
  start=$(now_ms)
  "$programs/qz3ctl" --device "hid:$node" info >/dev/null
  times+=($(($(now_ms) - start)))
done
echo "bring-up, qz3ctl info (process start to exit), 5 runs: ${times[*]} ms"

"$programs/qz3ctl" --device "hid:$node" monitor >/dev/null 2>&1 &
monitor=$!
pids+=("$monitor")
sleep 3
echo "idle, qz3ctl monitor: $(idle_rate "$monitor") wake-ups per second over ${idle_seconds} s" \
  "($(ls /proc/$monitor/task | wc -l) threads)"
# TERM, not INT: a script's background jobs start with SIGINT ignored.
kill -TERM "$monitor"
wait "$monitor" 2>/dev/null || true

start=$(now_ms)
QT_QPA_PLATFORM=offscreen "$programs/qz3-panel" --device "hid:$node" --report-stats \
  >"$work/panel.out" 2>/dev/null &
panel=$!
pids+=("$panel")
for _ in $(seq 1 1200); do
  grep -q '^stats:' "$work/panel.out" && break
  sleep 0.05
done
seen=$(($(now_ms) - start))
echo "bring-up, panel: $(sed -n 's/^stats: //p' "$work/panel.out"); seen after ${seen} ms from process start"
sleep 2
echo "idle, panel: $(idle_rate "$panel") wake-ups per second over ${idle_seconds} s" \
  "($(ls /proc/$panel/task | wc -l) threads)"
kill "$panel"
wait "$panel" 2>/dev/null || true

python3 -c 'import sys; sys.stdout.buffer.write(bytes((i * 13 + 5) & 255 for i in range(98304)))' \
  >"$work/image.bin"
flash_ms() { # flash_ms URI
  local start
  start=$(now_ms)
  "$programs/qz3ctl" --device "$1" --timeout 30 flash "$work/image.bin" >/dev/null 2>&1
  echo $(($(now_ms) - start))
}
# A second simulator of its own: a bus device serves one host, and the bridge holds the first.
"$bin/qz3-sim" --socket "$work/direct.sock" --ready-file "$work/direct.ready" --latency 1 \
  >/dev/null 2>&1 &
pids+=($!)
wait_file "$work/direct.ready"
via_bus=$(flash_ms "vhid:$work/direct.sock")
via_hidraw=$(flash_ms "hid:$node")
awk -v h="$via_hidraw" -v b="$via_bus" 'BEGIN {
  printf "flash 98,304 bytes, 1 ms answers: %d ms over uhid/hidraw, %d ms straight to the simulator, ratio %.2f\n", h, b, h / b }'

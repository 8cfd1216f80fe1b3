#!/usr/bin/env bash
# The USB path on a real kernel, run as root inside the test VM (tests/vm/run.sh):
#   tests/vm/checks.sh BUILD_DIR [CHECK]...
# qz3-sim sits behind a uhid device (qz3-uhid) or behind a USB HID gadget on dummy_hcd, and
# qz3ctl, the runtime and the panel talk to it over /dev/hidrawN. Prints PASS or FAIL per check
# and ends with "N passed, M failed"; exits 1 when any failed.
set -uo pipefail
build=$(cd "$1" && pwd)
shift
bin=$build/bin
here=$(cd "$(dirname "$0")" && pwd)
rules=$here/../../resources/70-qz3-panel.rules
work=$(mktemp -d)
unset QZ3_VHID_DIR DISPLAY WAYLAND_DISPLAY
export QZ3_PANEL_HOME=$work/home
mkdir -p "$QZ3_PANEL_HOME"

# Whatever a check started is stopped after it, passed or not.
children=()
stop_children() {
  local pid
  for pid in "${children[@]}"; do kill "$pid" 2>/dev/null; done
  wait 2>/dev/null
  children=()
}
trap 'stop_children; remove_gadget >/dev/null 2>&1; rm -rf "$work"' EXIT

modprobe uhid && modprobe hid-generic || {
  echo "cannot load uhid and hid-generic"
  exit 1
}

wait_file() {
  local i
  for i in $(seq 1 600); do
    [ -s "$1" ] && return 0
    sleep 0.05
  done
  echo "timed out waiting for $1"
  return 1
}

# plug NAME [qz3-sim OPTION]...: a simulated Orbel behind a uhid device; sets NODE.
plug() {
  local name=$1
  shift
  "$bin/qz3-sim" --socket "$work/$name.sock" --ready-file "$work/$name.ready" "$@" \
    >"$work/$name.sim.log" 2>&1 &
  SIM_PID=$!
  children+=("$SIM_PID")
  wait_file "$work/$name.ready" || return 1
  "$bin/qz3-uhid" --socket "$work/$name.sock" --ready-file "$work/$name.node" \
    >"$work/$name.uhid.log" 2>&1 &
  UHID_PID=$!
  children+=("$UHID_PID")
  wait_file "$work/$name.node" || return 1
  NODE=$(cat "$work/$name.node")
}

# replug NAME: the same simulated device leaves the bus and comes back (as after a restart).
replug() {
  kill "$UHID_PID" 2>/dev/null
  wait "$UHID_PID" 2>/dev/null
  rm -f "$work/$1.node"
  "$bin/qz3-uhid" --socket "$work/$1.sock" --ready-file "$work/$1.node" \
    >>"$work/$1.uhid.log" 2>&1 &
  UHID_PID=$!
  children+=("$UHID_PID")
  wait_file "$work/$1.node" || return 1
  NODE=$(cat "$work/$1.node")
}

unplug() {
  kill "$UHID_PID" "$SIM_PID" 2>/dev/null
  wait "$UHID_PID" "$SIM_PID" 2>/dev/null
  return 0
}

json() { # json FILE EXPRESSION: prints the value of a Python expression over the JSON `j`
  python3 -c 'import json, sys; j = json.load(open(sys.argv[1])); print(eval(sys.argv[2]))' "$1" "$2"
}

expect() { # expect WHAT ACTUAL EXPECTED
  if [ "$2" != "$3" ]; then
    echo "$1: got '$2', expected '$3'"
    return 1
  fi
}

ctl() { "$bin/qz3ctl" --device "hid:$NODE" --timeout 20 "$@"; }

check_qz3ctl() {
  plug main --battery 300 || return 1
  "$bin/qz3ctl" list --json >"$work/list.json" || return 1
  expect "list" "$(json "$work/list.json" "[d['uri'] for d in j if d.get('openable')]")" \
    "['hid:$NODE']" || return 1
  ctl info --json >"$work/info.json" || return 1
  expect "serial" "$(json "$work/info.json" "j['serialNumber']")" QZ3A24120001 || return 1
  ctl get --json >"$work/get.json" || return 1
  expect "eq gains" "$(json "$work/get.json" "len(j['setting']['eqGain'])")" 7 || return 1
  ctl set rebvol=3 'eqGain[2]=30' || return 1
  ctl get --json >"$work/get.json" || return 1
  expect "rebvol" "$(json "$work/get.json" "j['setting']['rebvol']")" 3 || return 1
  expect "eqGain[2]" "$(json "$work/get.json" "j['setting']['eqGain'][2]")" 30 || return 1

  python3 -c 'import sys; sys.stdout.buffer.write(bytes((i * 7 + i // 251) & 255 for i in range(98304)))' \
    >"$work/image.bin"
  ctl flash "$work/image.bin" 2>"$work/flash.err" || { cat "$work/flash.err"; return 1; }
  grep -q "firmware written" "$work/flash.err" || { cat "$work/flash.err"; return 1; }
  # The device starts its new firmware after leaving the bus and coming back.
  replug main || return 1
  ctl info --json >"$work/info.json" || return 1
  expect "firmware after flashing" "$(json "$work/info.json" "j['firmwareVersion']")" 1.0.3 ||
    return 1

  # monitor: the device's own battery reports come through until interrupted.
  timeout -s INT 8 "$bin/qz3ctl" --device "hid:$NODE" monitor >"$work/monitor.out" 2>&1
  grep -qi "battery" "$work/monitor.out" || { cat "$work/monitor.out"; return 1; }
  unplug
}

# Report lengths come from the descriptor in sysfs: the device drops output reports of any other
# length, and input reports of another length would not reassemble into packets.
check_report_lengths() {
  local input output failed=0
  for input in 33 65 128; do
    for output in 65 128; do
      plug "len-$input-$output" --input-length "$input" --output-length "$output" || return 1
      if ! ctl info --json >"$work/len.json" 2>"$work/len.err" ||
        [ "$(json "$work/len.json" "j['serialNumber']")" != QZ3A24120001 ]; then
        echo "input $input, output $output bytes: no identification"
        cat "$work/len.err" "$work/len-$input-$output.uhid.log"
        failed=1
      fi
      unplug
    done
  done
  return "$failed"
}

start_udevd() {
  pgrep -x systemd-udevd >/dev/null && return 0
  mkdir -p /run/udev
  /lib/systemd/systemd-udevd --daemon || return 1
  udevadm trigger --action=add --subsystem-match=hidraw --subsystem-match=usb
  udevadm settle -t 30
}

check_hotplug() {
  start_udevd || return 1
  "$bin/qz3-sim" --socket "$work/hotplug.sock" --ready-file "$work/hotplug.ready" \
    >"$work/hotplug.sim.log" 2>&1 &
  local sim=$!
  children+=("$sim")
  wait_file "$work/hotplug.ready" || return 1
  "$bin/qz3-vm-hotplug" "$bin/qz3-uhid" "$work/hotplug.sock" 20
  local status=$?
  kill "$sim"
  wait "$sim" 2>/dev/null
  return "$status"
}

# A USB HID gadget on dummy_hcd: the device has a USB parent, as a real Orbel does.
gadget=/sys/kernel/config/usb_gadget/qz3
make_gadget() { # make_gadget VENDOR_ID
  modprobe dummy_hcd && modprobe libcomposite && modprobe usb_f_hid && modprobe usbhid || return 1
  mountpoint -q /sys/kernel/config || mount -t configfs none /sys/kernel/config || return 1
  mkdir -p "$gadget" || return 1
  echo "$1" >"$gadget/idVendor"
  echo 0x1292 >"$gadget/idProduct"
  mkdir -p "$gadget/strings/0x409"
  echo Velmar >"$gadget/strings/0x409/manufacturer"
  echo Orbel >"$gadget/strings/0x409/product"
  echo QZ3A24120001 >"$gadget/strings/0x409/serialnumber"
  mkdir -p "$gadget/functions/hid.usb0"
  echo 0 >"$gadget/functions/hid.usb0/protocol"
  echo 0 >"$gadget/functions/hid.usb0/subclass"
  echo 64 >"$gadget/functions/hid.usb0/report_length"
  printf '\x06\x00\xff\x09\x01\xa1\x01\x15\x00\x26\xff\x00\x75\x08\x95\x40\x09\x01\x81\x02\x95\x40\x09\x01\x91\x02\xc0' \
    >"$gadget/functions/hid.usb0/report_desc"
  mkdir -p "$gadget/configs/c.1"
  echo 100 >"$gadget/configs/c.1/MaxPower"
  ln -s "$gadget/functions/hid.usb0" "$gadget/configs/c.1/" 2>/dev/null
  ls /sys/class/udc | head -n 1 >"$gadget/UDC" || return 1
}

remove_gadget() {
  [ -d "$gadget" ] || return 0
  echo "" >"$gadget/UDC" 2>/dev/null
  rm -f "$gadget/configs/c.1/hid.usb0"
  rmdir "$gadget/configs/c.1" "$gadget/functions/hid.usb0" "$gadget/strings/0x409" "$gadget" \
    2>/dev/null
  udevadm settle -t 30
}

# The hidraw node whose USB device has this vendor id.
usb_hidraw() {
  local dev i
  for i in $(seq 1 200); do
    for dev in /sys/class/hidraw/hidraw*; do
      [ -e "$dev" ] || continue
      # (no grep -q on a pipe: with pipefail, udevadm's SIGPIPE would fail the test)
      if [[ "$(udevadm info -a "$dev" 2>/dev/null)" == *"ATTRS{idVendor}==\"$1\""* ]]; then
        echo "/dev/$(basename "$dev")"
        return 0
      fi
    done
    sleep 0.1
  done
  return 1
}

tags_of() { udevadm info -q property "$1" | sed -n 's/^TAGS=//p'; }

check_udev_rule() {
  start_udevd || return 1
  local node failed=0
  make_gadget 0x0416 || { remove_gadget; return 1; }
  node=$(usb_hidraw 0416) || { echo "no hidraw node for the gadget"; remove_gadget; return 1; }
  case "$(udevadm info -a "$node")" in
    *'SUBSYSTEMS=="usb"'*) ;;
    *) echo "$node has no USB parent"; failed=1 ;;
  esac

  install -m 644 "$rules" /etc/udev/rules.d/70-qz3-panel.rules
  udevadm control --reload
  udevadm trigger --action=change "$node" && udevadm settle -t 30
  echo "shipped rule: $node TAGS=$(tags_of "$node")"
  case "$(tags_of "$node")" in
    *:uaccess:*) ;;
    *) echo "the shipped rule did not tag $node: TAGS=$(tags_of "$node")"; failed=1 ;;
  esac

  # Unprivileged and without access: the permission message and exit status 3.
  local status
  setpriv --reuid=65534 --regid=65534 --clear-groups "$bin/qz3ctl" info >"$work/perm.out" \
    2>"$work/perm.err"
  status=$?
  expect "exit status without access" "$status" 3 || failed=1
  grep -q "permission denied" "$work/perm.err" || { cat "$work/perm.err"; failed=1; }
  grep -q "70-qz3-panel.rules" "$work/perm.err" || failed=1
  echo "unprivileged qz3ctl info: exit $status, $(head -n 1 "$work/perm.err")"

  # Root reaches the simulated device over the real USB stack.
  "$bin/qz3-sim" --socket "$work/usb.sock" --ready-file "$work/usb.ready" >/dev/null 2>&1 &
  local sim=$!
  children+=("$sim")
  if wait_file "$work/usb.ready"; then
    "$bin/qz3-uhid" --socket "$work/usb.sock" --hidg /dev/hidg0 >"$work/hidg.log" 2>&1 &
    local bridge=$!
    children+=("$bridge")
    if ! "$bin/qz3ctl" --device "hid:$node" --timeout 30 info --json >"$work/usb.json" ||
      [ "$(json "$work/usb.json" "j['serialNumber']")" != QZ3A24120001 ]; then
      echo "qz3ctl info over USB failed"
      cat "$work/hidg.log"
      failed=1
    fi
    kill "$bridge" "$sim"
    wait "$bridge" "$sim" 2>/dev/null
  else
    failed=1
  fi
  remove_gadget

  # The same rule for another vendor id does not match.
  rm -f /etc/udev/rules.d/70-qz3-panel.rules
  sed 's/"0416"/"1d6b"/' "$rules" >/etc/udev/rules.d/70-other-vendor.rules
  udevadm control --reload
  make_gadget 0x0416 || { remove_gadget; return 1; }
  node=$(usb_hidraw 0416) || { remove_gadget; return 1; }
  udevadm settle -t 30
  udevadm info -q property "$node" | grep '^USEC_INITIALIZED=' >/dev/null ||
    { echo "udev did not handle $node"; failed=1; }
  echo "rule for another vendor: $node TAGS=$(tags_of "$node")"
  case "$(tags_of "$node")" in
    *:uaccess:*) echo "a rule for another vendor tagged $node"; failed=1 ;;
  esac
  remove_gadget
  rm -f /etc/udev/rules.d/70-other-vendor.rules
  udevadm control --reload
  return "$failed"
}

check_panel() {
  plug panel || return 1
  QT_QPA_PLATFORM=offscreen timeout 120 "$bin/qz3-panel" --device "hid:$NODE" --report-stats \
    >"$work/panel.out" 2>"$work/panel.err" &
  local panel=$!
  local i
  for i in $(seq 1 1200); do
    grep -q '^stats: controls enabled' "$work/panel.out" 2>/dev/null && break
    kill -0 "$panel" 2>/dev/null || break
    sleep 0.05
  done
  local status=0
  kill -0 "$panel" 2>/dev/null || { wait "$panel"; status=$?; }
  kill "$panel" 2>/dev/null
  wait "$panel" 2>/dev/null
  unplug
  grep '^stats:' "$work/panel.out" || {
    echo "no enabled controls (panel exit status $status, 0: still running)"
    cat "$work/panel.out" "$work/panel.err"
    return 1
  }
}

all=(qz3ctl report_lengths hotplug udev_rule panel)
[ $# -gt 0 ] && all=("$@")
passed=0
failed=0
for name in "${all[@]}"; do
  start=$(date +%s)
  if "check_$name" >"$work/$name.log" 2>&1; then
    echo "PASS $name ($(($(date +%s) - start)) s)"
    passed=$((passed + 1))
  else
    echo "FAIL $name ($(($(date +%s) - start)) s)"
    failed=$((failed + 1))
  fi
  stop_children
  sed 's/^/    /' "$work/$name.log"
done
echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]

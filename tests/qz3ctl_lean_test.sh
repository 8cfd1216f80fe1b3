#!/usr/bin/env bash
# qz3ctl without Qt: --version, --help and the commands of key presses and status bars run
# through the panel load no Qt, ICU, libcurl or OpenSSL (--version and --help not even
# libsystemd), and say what the full program (qz3ctl-full) says, byte for byte, with the same
# exit status.
#   qz3ctl_lean_test.sh BIN_DIR
# BIN_DIR holds qz3ctl, qz3ctl-full, qz3-panel and qz3-sim. The panel runs on a private session
# bus (dbus-daemon) and the Qt platform of $QT_QPA_PLATFORM (offscreen unless set), on a
# simulated device; nothing of the user's (bus, device, settings) is touched.
set -uo pipefail
if [ "${1:-}" = --help ] || [ "${1:-}" = -h ] || [ $# -ne 1 ]; then
  sed -n '2,7s/^# \{0,1\}//p' "$0"
  [ $# -eq 1 ] && exit 0
  exit 2
fi
bin=$(cd "$1" && pwd)
for p in qz3ctl qz3ctl-full qz3-panel qz3-sim; do
  [ -x "$bin/$p" ] || { echo "FAIL: $bin/$p is missing"; exit 1; }
done
command -v dbus-daemon >/dev/null || { echo "FAIL: dbus-daemon is not installed"; exit 1; }
command -v gdbus >/dev/null || { echo "FAIL: gdbus is not installed (libglib2.0-bin)"; exit 1; }

tmp=$(mktemp -d)
sim_pid=
panel_pid=
bus_pid=
cleanup() {
  [ -n "${fake_pid:-}" ] && kill "$fake_pid" 2>/dev/null
  [ -n "$panel_pid" ] && kill "$panel_pid" 2>/dev/null && wait "$panel_pid" 2>/dev/null
  [ -n "$sim_pid" ] && kill "$sim_pid" 2>/dev/null && wait "$sim_pid" 2>/dev/null
  [ -n "$bus_pid" ] && kill "$bus_pid" 2>/dev/null
  rm -rf "$tmp"
}
trap cleanup EXIT

failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

# wait_for SECONDS WHAT COMMAND...: runs COMMAND until it succeeds; fails the test when it has
# not within SECONDS.
wait_for() {
  local seconds=$1 what=$2
  shift 2
  local end=$((SECONDS + seconds))
  until "$@"; do
    [ $SECONDS -lt $end ] || { fail "$what within $seconds s"; return 1; }
    sleep 0.05
  done
}

export QZ3_RUNTIME_DIR=$tmp/run QZ3_VHID_DIR=$tmp/vhid QZ3_PANEL_HOME=$tmp/home
export HOME=$tmp/home XDG_CONFIG_HOME=$tmp/home/.config XDG_DATA_HOME=$tmp/home/.local/share
mkdir -p "$QZ3_RUNTIME_DIR" "$QZ3_VHID_DIR" "$QZ3_PANEL_HOME"
export QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-offscreen}
# The bus can start the panel, as the package's activation file lets it; here the "panel" it
# starts only leaves a mark.
services=$XDG_DATA_HOME/dbus-1/services
mkdir -p "$services"
printf '[D-BUS Service]\nName=io.github.qz3panel.Panel1\nExec=/usr/bin/touch %s\n' \
  "$tmp/activated" >"$services/io.github.qz3panel.Panel1.service"
bus_address=$(dbus-daemon --session --fork --print-address=1 --print-pid=3 3>"$tmp/bus.pid") ||
  { echo "FAIL: no private session bus"; exit 1; }
bus_pid=$(cat "$tmp/bus.pid")
export DBUS_SESSION_BUS_ADDRESS=$bus_address
socket=$QZ3_VHID_DIR/orbel.sock

"$bin/qz3-sim" --socket "$socket" --ready-file "$tmp/sim.ready" >"$tmp/sim.log" 2>&1 &
sim_pid=$!
wait_for 30 "qz3-sim ready" test -f "$tmp/sim.ready" || exit 1
"$bin/qz3-panel" --device "vhid:$socket" >"$tmp/panel.out" 2>"$tmp/panel.err" &
panel_pid=$!
connected() { "$bin/qz3ctl-full" status 2>/dev/null | grep -qx 'connected: yes'; }
wait_for 60 "the panel connected to the device" connected ||
  { cat "$tmp/panel.err"; exit 1; }

# The shared libraries a command line loads, one file name a line: the dynamic loader's own
# account (LD_DEBUG), which also sees what is loaded later (dlopen) and what the program it
# executes in its place loads.
loaded() {
  rm -f "$tmp"/ld.*
  LD_DEBUG=files LD_DEBUG_OUTPUT=$tmp/ld "$bin/qz3ctl" "$@" >/dev/null 2>&1
  cat "$tmp"/ld.* 2>/dev/null | sed -n 's/.*file=\([^ ]*\) .*/\1/p' | sed 's|.*/||' | sort -u
}
heavy='^lib(Qt6|icu|curl|ssl|crypto)'

# The check sees what it looks for: a command the full program runs loads Qt.
control=$(loaded status)
grep -q '^libQt6Core' <<<"$control" || fail "LD_DEBUG shows no Qt for 'qz3ctl status': $control"

# Each command line the lean program takes, through the panel: it succeeds and loads none of
# the heavy libraries. The pairs leave the device as they found it.
lean_cases=(
  "--version"
  "--help"
  "get"
  "get --json"
  "--json get --timeout 5"
  "set micVol+=1"
  "set micVol-=1"
  "toggle eqSwitch"
  "toggle eqSwitch"
  "mix toggle"
  "mix toggle"
  "quick-preset next"
  "quick-preset previous"
  "pad play 0"
)
for case in "${lean_cases[@]}"; do
  read -ra words <<<"$case"
  "$bin/qz3ctl" "${words[@]}" >"$tmp/out" 2>"$tmp/err"
  rc=$?
  [ $rc -eq 0 ] || fail "qz3ctl $case: exit status $rc: $(head -3 "$tmp/err")"
  libraries=$(loaded "${words[@]}")
  heavy_loaded=$(grep -E "$heavy" <<<"$libraries")
  [ -z "$heavy_loaded" ] || fail "qz3ctl $case loads $(echo $heavy_loaded)"
  # The bus client is loaded by the commands that go to the panel, and by those alone.
  if [ "$case" = --version ] || [ "$case" = --help ]; then
    ! grep -q '^libsystemd' <<<"$libraries" || fail "qz3ctl $case loads libsystemd"
  else
    grep -q '^libsystemd' <<<"$libraries" || fail "LD_DEBUG shows no libsystemd for qz3ctl $case"
  fi
done

# same_as_full STATE COMMAND...: qz3ctl and qz3ctl-full print the same on stdout and stderr
# and end with the same status, which is left in $rc (their output in $tmp/lean.*).
same_as_full() {
  local state=$1
  shift
  "$bin/qz3ctl" "$@" >"$tmp/lean.out" 2>"$tmp/lean.err"
  rc=$?
  "$bin/qz3ctl-full" "$@" >"$tmp/full.out" 2>"$tmp/full.err"
  local full_rc=$?
  [ $rc -eq $full_rc ] || fail "$state: qz3ctl $* ends with $rc, qz3ctl-full with $full_rc"
  cmp -s "$tmp/lean.out" "$tmp/full.out" ||
    fail "$state: qz3ctl $* prints other output: $(diff "$tmp/lean.out" "$tmp/full.out" | head -5)"
  cmp -s "$tmp/lean.err" "$tmp/full.err" ||
    fail "$state: qz3ctl $* says other errors: $(diff "$tmp/lean.err" "$tmp/full.err" | head -5)"
}

# Its own texts: the version and the whole help.
same_as_full "device connected" --version
[ $rc -eq 0 ] && grep -q '^qz3ctl ' "$tmp/lean.out" || fail "qz3ctl --version: status $rc"
same_as_full "device connected" --help
[ $rc -eq 0 ] && grep -q '^Exit status:' "$tmp/lean.out" || fail "qz3ctl --help: status $rc"

# With the device: the records as text and JSON, and an error of the panel's own (micVol is
# no on/off field).
same_as_full "device connected" get
[ $rc -eq 0 ] && grep -qx '\[setting\]' "$tmp/lean.out" ||
  fail "qz3ctl get: status $rc, no [setting] record: $(head -3 "$tmp/lean.out")"
same_as_full "device connected" get --json
[ $rc -eq 0 ] && grep -q '"setting":{' "$tmp/lean.out" ||
  fail "qz3ctl get --json: status $rc, no setting record: $(head -c 200 "$tmp/lean.out")"
same_as_full "device connected" toggle micVol
[ $rc -ne 0 ] && [ -s "$tmp/lean.err" ] || fail "qz3ctl toggle micVol: status $rc, no error"

# Without the device (the panel runs on and answers NoDevice): the same errors and statuses.
kill "$sim_pid" && wait "$sim_pid" 2>/dev/null
sim_pid=
gone() { ! connected; }
wait_for 60 "the panel saw the device go" gone
for args in "get" "get --json" "set micVol+=1" "set micVol=3" "toggle eqSwitch" "mix toggle" \
  "charge on" "quick-preset next" "pad play 0"; do
  read -ra words <<<"$args"
  same_as_full "no device" "${words[@]}"
  [ $rc -ne 0 ] && [ -s "$tmp/lean.err" ] || fail "no device: qz3ctl $args: status $rc, no error"
done

# Without the panel: every command is the full program's, which opens the device itself.
kill "$panel_pid" && wait "$panel_pid" 2>/dev/null
panel_pid=
for args in "get" "mix toggle"; do
  read -ra words <<<"$args"
  same_as_full "no panel" "${words[@]}"
  [ $rc -eq 3 ] || fail "no panel, no device: qz3ctl $args ends with $rc, not 3 (no device)"
done
# Neither program had the bus start the panel (a key press must not open its window); a call
# that lets the bus start it does.
[ ! -e "$tmp/activated" ] || fail "no panel: qz3ctl had the bus start the panel"
gdbus call --session --dest io.github.qz3panel.Panel1 --object-path /io/github/qz3panel/Panel1 \
  --method org.freedesktop.DBus.Peer.Ping >/dev/null 2>&1
[ -e "$tmp/activated" ] || fail "the bus did not start the panel of the activation file"

# A stand-in that holds the panel's name and answers every call with one error, or not at all:
# the words and exit statuses of each error through qz3ctl are those of qz3ctl-full.
# fake_panel ERROR_NAME|silent MESSAGE: started in the background, its pid in $fake_pid.
fake_pid=
fake_panel() {
  rm -f "$tmp/fake.ready"
  /usr/bin/python3 - "$1" "$2" "$tmp/fake.ready" >"$tmp/fake.log" 2>&1 <<'PYTHON' &
import sys
from jeepney import MessageType, HeaderFields, new_error
from jeepney.bus_messages import message_bus
from jeepney.io.blocking import open_dbus_connection

error, message, ready = sys.argv[1:4]
connection = open_dbus_connection(bus="SESSION")
connection.send_and_get_reply(message_bus.RequestName("io.github.qz3panel.Panel1"))
open(ready, "w").close()
while True:
    call = connection.receive()
    if call.header.message_type != MessageType.method_call or error == "silent":
        continue
    connection.send(new_error(call, error, signature="s", body=(message,)))
PYTHON
  fake_pid=$!
  wait_for 30 "the stand-in panel on the bus" test -f "$tmp/fake.ready" || cat "$tmp/fake.log"
}
end_fake() {
  kill "$fake_pid" 2>/dev/null && wait "$fake_pid" 2>/dev/null
  fake_pid=
}
if /usr/bin/python3 -c 'import jeepney' 2>/dev/null; then
  # ERROR_NAME|silent, its message, the command line, the exit status.
  error_cases=(
    "silent|-|--timeout 1 get|4"
    "io.github.qz3panel.Panel1.Error.Busy|a firmware write runs|get --json|10"
    "org.freedesktop.DBus.Error.UnknownMethod|no such method|set micVol+=1|11"
    "io.github.qz3panel.Panel1.Error.Refused|micVol: refused (error 12)|set micVol=3|6"
    "io.github.qz3panel.Panel1.Error.NoAnswer|the device did not answer|mix toggle|4"
    "org.freedesktop.DBus.Error.InvalidArgs|eqGain[9] is no field|toggle eqSwitch|2"
    "io.github.qz3panel.Panel1.Error.InvalidData|bad report|pad play 1|5"
  )
  for case in "${error_cases[@]}"; do
    IFS='|' read -r name message args want <<<"$case"
    fake_panel "$name" "$message"
    read -ra words <<<"$args"
    same_as_full "panel answering $name" "${words[@]}"
    [ "$rc" = "$want" ] || fail "$name: qz3ctl $args ends with $rc, not $want"
    [ "$name" = silent ] || [ "$name" = org.freedesktop.DBus.Error.UnknownMethod ] ||
      grep -qxF "qz3ctl: $message" "$tmp/lean.err" ||
      fail "$name: qz3ctl $args says '$(cat "$tmp/lean.err")', not the panel's message"
    heavy_loaded=$(loaded "${words[@]}" | grep -E "$heavy")
    [ -z "$heavy_loaded" ] || fail "$name: qz3ctl $args loads $(echo $heavy_loaded)"
    end_fake
  done
else
  fail "python3-jeepney is not installed (scripts/install-deps.sh)"
fi

[ $failures -eq 0 ] || { echo "$failures failures"; exit 1; }
echo "PASS"

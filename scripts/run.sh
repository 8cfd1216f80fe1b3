#!/usr/bin/env bash
# Builds qz3-panel and starts it: on the Orbel when one is plugged in, otherwise on the
# built-in simulated device. Extra arguments go to qz3-panel.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

scripts/install-deps.sh
scripts/build.sh build

if [ -x build/bin/qz3-panel ]; then
  # A real device of ours (qz3ctl list shows hid: entries) is used as it is; otherwise the
  # panel brings its own simulated one.
  if build/bin/qz3ctl list 2>/dev/null | grep -q '^hid:'; then
    exec build/bin/qz3-panel "$@"
  fi
  exec build/bin/qz3-panel --simulate "$@"
fi

# Without the window (a build without Qt): show the device's records from the command line.
bus=$(mktemp -d)
sim=""
trap '[ -n "$sim" ] && kill "$sim" 2>/dev/null; rm -rf "$bus"' EXIT
export QZ3_VHID_DIR="$bus"
if ! build/bin/qz3ctl list 2>/dev/null | grep -q '^hid:'; then
  build/bin/qz3-sim --ready-file "$bus/ready" >/dev/null &
  sim=$!
  for _ in $(seq 100); do [ -e "$bus/ready" ] && break; sleep 0.05; done
fi
build/bin/qz3ctl info
build/bin/qz3ctl get

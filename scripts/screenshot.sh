#!/usr/bin/env bash
# Takes a picture of the panel connected to a simulated Orbel and writes it to docs/panel.png.
#   scripts/screenshot.sh [BUILD_DIR] [OUTPUT.png]
# Runs the panel on a private X server (Xvfb through xvfb-run); the panel grabs its own window
# once the device's values are shown, so no screen-capture tool is needed.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
out=${2:-$root/docs/panel.png}

if [ ! -x "$build/bin/qz3-panel" ]; then
  cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build "$build" -j 2 --target qz3-panel
fi
mkdir -p "$(dirname "$out")"

# A name of its own keeps this run apart from a panel the user may have open.
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
ln -s "$build/bin/qz3-panel" "$tmp/qz3-panel-screenshot"

xvfb-run --auto-servernum --server-args="-screen 0 1280x1024x24 -dpi 96" \
  "$tmp/qz3-panel-screenshot" --simulate --screenshot "$out"
echo "wrote $out"

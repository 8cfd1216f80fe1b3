#!/usr/bin/env bash
# Takes the README's pictures of the panel connected to a simulated Orbel:
#   docs/panel.png           in Chinese, once the device's values are shown
#   docs/panel-en.png        the same in English
#   docs/panel-flashing.png  in English, half-way through the firmware write the demo offers
#   scripts/screenshot.sh [BUILD_DIR] [OUTPUT_DIR]
# Runs the panel on a private X server (Xvfb through xvfb-run); the pictures are grabbed from
# the window itself, so no screen-capture tool is needed.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
out=${2:-$root/docs}

if [ ! -x "$build/bin/qz3-panel-shots" ]; then
  cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build "$build" -j 2 --target qz3-panel-shots
fi
mkdir -p "$out"

shots() {
  LANG=$1 LC_ALL= LC_MESSAGES= LANGUAGE= \
    xvfb-run --auto-servernum --server-args="-screen 0 1280x1024x24 -dpi 96" \
    "$build/bin/qz3-panel-shots" "${@:2}"
}
shots zh_CN.UTF-8 "$out/panel.png"
shots en_US.UTF-8 "$out/panel-en.png" "$out/panel-flashing.png"
echo "wrote $out/panel.png, $out/panel-en.png and $out/panel-flashing.png"

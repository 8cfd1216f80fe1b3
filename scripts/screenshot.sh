#!/usr/bin/env bash
# Takes the README's pictures of the panel connected to a simulated Orbel, each on a virtual
# display (Xvfb through xvfb-run) of the size it names; the pictures are grabbed from the
# windows themselves, so no screen-capture tool is needed:
#   docs/panel.png                        in Chinese on a 1366x768 screen
#   docs/panel-en.png                     the same in English
#   docs/panel-1024x600.png               in Chinese on a 1024x600 screen
#   docs/panel-en-1024x600.png            the same in English
#   docs/panel-en-1024x600-text150.png    in English on a 1024x600 screen with text at 150 %
#                                         (the window scrolls)
#   docs/about.png, docs/about-en.png     the about box, in Chinese and in English
#   docs/panel-flashing.png               in English, half-way through the firmware write the
#                                         demo offers
# Usage: scripts/screenshot.sh [--help] [BUILD_DIR] [OUTPUT_DIR]
set -euo pipefail
if [ "${1:-}" = --help ] || [ "${1:-}" = -h ]; then
  sed -n '2,14p' "$0" | sed 's/^# \{0,1\}//'
  exit 0
fi
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
out=${2:-$root/docs}

if [ ! -x "$build/bin/qz3-panel-shots" ]; then
  cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build "$build" -j 2 --target qz3-panel-shots
fi
mkdir -p "$out"

# shots LANG SCREEN FONT_DPI ARGS...: the pictures ARGS name, in the language of LANG, on a
# screen of SCREEN pixels at 96 DPI, with fonts drawn at FONT_DPI (96 for 100 %).
shots() {
  local font_dpi=()
  [ "$3" = 96 ] || font_dpi=(QT_FONT_DPI="$3")
  env LANG="$1" LC_ALL= LC_MESSAGES= LANGUAGE= QT_QPA_PLATFORM=xcb "${font_dpi[@]}" \
    xvfb-run --auto-servernum --server-args="-screen 0 ${2}x24 -dpi 96" \
    "$build/bin/qz3-panel-shots" "${@:4}"
}
shots zh_CN.UTF-8 1366x768 96 --about "$out/about.png" "$out/panel.png"
shots en_US.UTF-8 1366x768 96 --about "$out/about-en.png" "$out/panel-en.png" \
  "$out/panel-flashing.png"
shots zh_CN.UTF-8 1024x600 96 "$out/panel-1024x600.png"
shots en_US.UTF-8 1024x600 96 "$out/panel-en-1024x600.png"
shots en_US.UTF-8 1024x600 144 "$out/panel-en-1024x600-text150.png"
echo "wrote the pictures in $out"

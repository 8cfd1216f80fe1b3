#!/usr/bin/env bash
# Installs the Debian 12 or 13 packages needed to build and test qz3-panel. Safe to run
# again: it only calls apt-get when something is missing.
set -euo pipefail

packages=(
  build-essential cmake pkg-config clang-format libfontconfig-dev
  libssl-dev libjsoncpp-dev libhidapi-dev libudev-dev libcurl4-openssl-dev libsystemd-dev
  libgtest-dev libbenchmark-dev
  qt6-base-dev qt6-base-dev-tools libgl-dev fonts-noto-cjk xvfb xauth
  dpkg-dev desktop-file-utils appstream groff-base bash-completion dbus-daemon
  dbus-session-bus-common
  clang libclang-rt-dev
  libglib2.0-bin systemd
  qt6-tools-dev qt6-l10n-tools qt6-translations-l10n
  python3-jeepney
)
# The package and its test: CPack's dependency step (file), Debian's checker, hardening-check
# (devscripts), a second configuration at another time (faketime), git for the changelog.
packages+=(file lintian devscripts faketime git)
# The test VM (tests/vm): qemu, the busybox of its initramfs, depmod/modprobe, udevd.
packages+=(qemu-system-x86 busybox-static kmod cpio udev)
# The OBS script's test: real OBS Studio under Xvfb, GLib's D-Bus for Python (the script's and
# the test's), xdotool to find OBS's window.
packages+=(obs-studio python3-gi gir1.2-glib-2.0 xdotool)
# The waybar module's test: real waybar under sway's headless backend, grim to read the bar back,
# and an emoji font for the module's microphone sign.
packages+=(sway waybar grim fonts-noto-color-emoji)
# The Stream Deck page's test: streamdeck-ui's own key handling (its Python modules and the
# Stream Deck library's dummy deck).
packages+=(streamdeck-ui)
# The accessibility test: the accessibility bus (at-spi2-core) and Python's AT-SPI client, under
# Xvfb.
packages+=(at-spi2-core python3-pyatspi)
# The Debian 13 system the test suite also runs in (scripts/debian13.sh).
packages+=(debootstrap)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
echo "Installing: ${missing[*]}"
$sudo apt-get update -q
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q --no-install-recommends "${missing[@]}"

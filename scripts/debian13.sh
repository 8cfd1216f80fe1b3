#!/usr/bin/env bash
# Builds qz3-panel and runs its test suite inside a Debian 13 (trixie) system:
#   scripts/debian13.sh [DIR]
# DIR (default: build-trixie in the source tree) holds the system in DIR/root, made once by
# debootstrap from Debian's own archive and reused afterwards (remove DIR/root to start afresh).
# Inside it, scripts/install-deps.sh installs the packages (its output in DIR/packages.log), then
# a plain build goes to /qz3-build of that system (DIR/root/qz3-build here) and ctest runs there.
# Needs root (sudo otherwise).
#
# Every mount lives in a private mount namespace and is also unmounted on the way out, so none
# outlives the script, whatever happens to it.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
dir=$(realpath -m "${1:-$root/build-trixie}")
mirror=${QZ3_DEBIAN_MIRROR:-http://deb.debian.org/debian}
suite=trixie
sys=$dir/root

if [ "$(id -u)" -ne 0 ]; then
  exec sudo --preserve-env=QZ3_DEBIAN_MIRROR "$0" "$@"
fi
if [ -z "${QZ3_DEBIAN13_PRIVATE_MOUNTS:-}" ]; then
  exec env QZ3_DEBIAN13_PRIVATE_MOUNTS=1 unshare --mount --propagation private "$0" "$@"
fi

# All of it in one function, read whole before it runs: editing this file while it runs changes
# nothing in that run.
main() {
  say() { printf 'debian13: %s\n' "$*"; }
  stage_start=$SECONDS
  stage() {
    say "$1 took $((SECONDS - stage_start)) s"
    stage_start=$SECONDS
  }

  mounted=()
  cleanup() {
    local status=$? pid i
    # Whatever the tests left running in the system (a bus, a panel) goes first.
    for pid in $(ls /proc | grep -E '^[0-9]+$'); do
      [ "$(readlink "/proc/$pid/root" 2>/dev/null)" = "$sys" ] && kill -KILL "$pid" 2>/dev/null
    done
    for ((i = ${#mounted[@]} - 1; i >= 0; i--)); do
      umount "${mounted[i]}" 2>/dev/null || umount -l "${mounted[i]}" 2>/dev/null || true
    done
    exit "$status"
  }
  trap cleanup EXIT
  trap 'exit 130' INT TERM HUP

  mount_in() {  # mount_in TARGET MOUNT-ARGS...
    local target=$sys$1
    shift
    mkdir -p "$target"
    mount "$@" "$target"
    mounted+=("$target")
  }

  if [ ! -e "$sys/.qz3-complete" ]; then
    if [ -e "$sys" ]; then
      say "removing the unfinished system in $sys"
      if grep -q " $sys[/ ]" /proc/self/mountinfo; then
        echo "debian13: something is still mounted under $sys; not removing it" >&2
        exit 1
      fi
      rm -rf --one-file-system "$sys"
    fi
    mkdir -p "$dir"
    say "debootstrap $suite from $mirror into $sys"
    debootstrap --variant=minbase "$suite" "$sys" "$mirror" >"$dir/debootstrap.log" 2>&1 || {
      tail -n 30 "$dir/debootstrap.log" >&2
      exit 1
    }
    # No service starts while packages install.
    printf '#!/bin/sh\nexit 101\n' >"$sys/usr/sbin/policy-rc.d"
    chmod 755 "$sys/usr/sbin/policy-rc.d"
    touch "$sys/.qz3-complete"
    stage debootstrap
  else
    say "reusing the system in $sys"
  fi

  cp -L /etc/resolv.conf "$sys/etc/resolv.conf"
  [ -s "$sys/etc/hosts" ] || printf '127.0.0.1\tlocalhost\n::1\tlocalhost\n' >"$sys/etc/hosts"

  mount_in /proc -t proc proc
  mount_in /sys -t sysfs sysfs
  mount_in /dev --bind /dev
  mount_in /dev/pts -t devpts -o newinstance,ptmxmode=0666 devpts
  mount_in /dev/shm -t tmpfs -o mode=1777 tmpfs
  mount_in /tmp -t tmpfs -o mode=1777 tmpfs
  mount_in /run -t tmpfs -o mode=755 tmpfs
  mount_in /src --bind "$root"

  in_system() {
    chroot "$sys" /usr/bin/env -i HOME=/root PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
      LANG=C.UTF-8 TERM="${TERM:-dumb}" XDG_RUNTIME_DIR=/run/user/0 "$@"
  }
  mkdir -p -m 700 "$sys/run/user/0"

  in_system /src/scripts/install-deps.sh >"$dir/packages.log" 2>&1 || {
    tail -n 30 "$dir/packages.log" >&2
    exit 1
  }
  stage packages

  in_system /src/scripts/build.sh /qz3-build
  stage build

  status=0
  in_system sh -c 'cd /qz3-build && ctest --output-on-failure -j 2' || status=$?
  stage tests
  exit "$status"
}
main "$@"

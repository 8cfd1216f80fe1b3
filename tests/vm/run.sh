#!/usr/bin/env bash
# Runs one command in a throwaway VM with a real Linux kernel (Debian's linux-image-amd64, uhid,
# hidraw, dummy_hcd and the USB HID gadget), this machine's root shared read-only under a tmpfs
# overlay, and carries back its standard output, standard error and exit status.
#
#   tests/vm/run.sh [--build DIR] [--timeout SECONDS] [--memory MB] -- COMMAND [ARG]...
#
# The command runs as root in the current directory. The
# kernel package is fetched with `apt-get download` and unpacked into DIR/vm-cache (DIR defaults
# to build/ of the source tree); nothing is installed. qemu runs under software emulation and
# is killed after the time-out (default 300 s) or when this script is interrupted. Exit status:
# the command's, 124 on time-out, 125 when the VM could not run the command.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)

build="$root/build"
timeout_s=300
memory=1024
while [ $# -gt 0 ]; do
  case "$1" in
    --build) build=$(cd "$2" && pwd); shift 2 ;;
    --timeout) timeout_s=$2; shift 2 ;;
    --memory) memory=$2; shift 2 ;;
    --) shift; break ;;
    *) echo "usage: $0 [--build DIR] [--timeout S] [--memory MB] -- COMMAND..." >&2; exit 2 ;;
  esac
done
[ $# -gt 0 ] || { echo "$0: no command" >&2; exit 2; }

cache="$build/vm-cache"
mkdir -p "$cache"

# The kernel: the metapackage names the current image package; both are unpacked, never
# installed, and the module index is built for the unpacked tree.
prepare_kernel() {
  [ -f "$cache/kernel/ready" ] && return 0
  echo "vm: fetching and unpacking the kernel into $cache/kernel" >&2
  rm -rf "$cache/kernel" "$cache/debs"
  mkdir -p "$cache/debs" "$cache/kernel"
  local image
  (
    cd "$cache/debs"
    chmod 0777 . # apt's download user writes here when it can
    if ! apt-get download linux-image-amd64 >/dev/null 2>&1; then
      apt-get update -q >/dev/null
      apt-get download linux-image-amd64 >/dev/null
    fi
  )
  image=$(dpkg-deb -f "$cache"/debs/linux-image-amd64_*.deb Depends | grep -o 'linux-image-[^ ,]*' |
    grep -v '^linux-image-amd64$' | head -n 1)
  (cd "$cache/debs" && apt-get download "$image" >/dev/null)
  dpkg-deb -x "$cache"/debs/"$image"_*.deb "$cache/kernel"
  local version
  version=$(basename "$(ls -d "$cache"/kernel/lib/modules/*/)")
  depmod -b "$cache/kernel" "$version"
  echo "$version" >"$cache/kernel/ready"
  rm -rf "$cache/debs"
}

# The initramfs: busybox, the first-stage init and the modules the root file system needs.
prepare_initramfs() {
  local version out=$cache/initramfs.cpio.gz
  version=$(cat "$cache/kernel/ready")
  if [ -f "$out" ] && [ "$out" -nt "$here/init" ] && [ "$out" -nt /bin/busybox ]; then
    return 0
  fi
  local tree
  tree=$(mktemp -d)
  mkdir -p "$tree/bin" "$tree/modules"
  cp /bin/busybox "$tree/bin/busybox"
  cp "$here/init" "$tree/init"
  chmod 0755 "$tree/init"
  local module path
  : >"$tree/modules.list"
  for module in virtio_pci 9pnet_virtio 9p overlay; do
    modprobe -d "$cache/kernel" -S "$version" --show-depends "$module" | awk '$1 == "insmod" { print $2 }'
  done | awk '!seen[$0]++' | while read -r path; do
    cp "$path" "$tree/modules/"
    basename "$path" >>"$tree/modules.list"
  done
  (cd "$tree" && find . | cpio -o -H newc --quiet | gzip -1) >"$out.tmp"
  mv "$out.tmp" "$out"
  rm -rf "$tree"
}

prepare_kernel
prepare_initramfs
version=$(cat "$cache/kernel/ready")

job=$(mktemp -d /tmp/qz3-vm.XXXXXX)
chmod 0755 "$job"
qemu_pid=""
cleanup() {
  if [ -n "$qemu_pid" ] && kill -0 "$qemu_pid" 2>/dev/null; then
    # timeout(1) passes the signal on to qemu and kills it 5 s later if it is still there.
    kill -TERM "$qemu_pid" 2>/dev/null || true
    wait "$qemu_pid" 2>/dev/null || true
  fi
  rm -rf "$job"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

cp "$here/stage2.sh" "$job/stage2.sh"
printf '%q ' "$@" >"$job/command"
{
  printf 'QZ3_VM_MODULES=%q\n' "$cache/kernel/lib/modules"
  printf 'QZ3_VM_CWD=%q\n' "$PWD"
} >"$job/env"

# -nodefaults: no VGA, network or disks; the console goes to a file kept for failures.
timeout -k 5 "$timeout_s" qemu-system-x86_64 \
  -accel tcg -cpu max -smp 1 -m "$memory" -nodefaults -no-reboot \
  -display none -monitor none -serial "file:$job/console.log" \
  -kernel "$cache/kernel/boot/vmlinuz-$version" -initrd "$cache/initramfs.cpio.gz" \
  -append "console=ttyS0 quiet loglevel=3 panic=-1 no_timer_check tsc=unstable rdinit=/init" \
  -virtfs local,path=/,mount_tag=hostroot,security_model=none,readonly=on,multidevs=remap \
  -virtfs "local,path=$job,mount_tag=vmjob,security_model=none,multidevs=remap" \
  </dev/null >"$job/qemu.log" 2>&1 &
qemu_pid=$!
status=0
wait "$qemu_pid" || status=$?
qemu_pid=""

[ -f "$job/stdout" ] && cat "$job/stdout"
[ -f "$job/stderr" ] && cat "$job/stderr" >&2
if [ -f "$job/rc" ]; then
  exit "$(cat "$job/rc")"
fi
if [ "$status" -eq 124 ] || [ "$status" -eq 137 ]; then
  echo "vm: the command did not finish within ${timeout_s} s" >&2
  result=124
else
  echo "vm: the VM ended without running the command (qemu status $status)" >&2
  result=125
fi
echo "vm: last lines of the console and of qemu:" >&2
tail -n 30 "$job/console.log" "$job/qemu.log" >&2 2>/dev/null || true
exit "$result"

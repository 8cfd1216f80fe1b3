#!/bin/bash
# Second stage inside the test VM, on the overlay root: a minimal system (no init system), the
# kernel's modules from the unpacked package, then the job's command. Its output and exit status
# go to the shared job folder; the VM powers off at the end whatever happens.
job=/qz3-vm-job
# shellcheck source=/dev/null
. "$job/env"

finish() {
  sync
  echo o >/proc/sysrq-trigger
  sleep 30
}
trap finish EXIT

mount -t devpts devpts /dev/pts 2>/dev/null
mkdir -p /dev/shm && mount -t tmpfs tmpfs /dev/shm
mount -t tmpfs -o mode=0755 tmpfs /run
# A /tmp of its own, so that nothing the host's programs left there (sockets, locks) is seen;
# unless the source tree lies under it.
case "$QZ3_VM_CWD" in
  /tmp | /tmp/*) ;;
  *) mount -t tmpfs -o mode=1777 tmpfs /tmp ;;
esac
mkdir -p /lib/modules && mount --bind "$QZ3_VM_MODULES" /lib/modules
hostname qz3-vm
ip link set lo up 2>/dev/null
mkdir -p -m 0700 /run/user/0
export XDG_RUNTIME_DIR=/run/user/0 HOME=/root LANG=C.UTF-8
export PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin

cd "$QZ3_VM_CWD" || exit 1
bash "$job/command" >"$job/stdout" 2>"$job/stderr" </dev/null
echo $? >"$job/rc"

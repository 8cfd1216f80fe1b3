#!/usr/bin/env bash
# qz3ctl's bash completion with hostile device names on the virtual bus: a name is offered,
# quoted, and nothing in it is run. Usage: completion_test.sh COMPLETION_SCRIPT BIN_DIR
set -euo pipefail
script=$1
bin=$2
work=$(mktemp -d)
trap 'kill "${sims[@]}" 2>/dev/null || true; rm -rf "$work"' EXIT
fail() {
  echo "FAIL: $*" >&2
  exit 1
}
[ -r /usr/share/bash-completion/bash_completion ] || fail "bash-completion is needed"

export QZ3_VHID_DIR=$work/bus QZ3_PANEL_HOME=$work/home
unset DBUS_SESSION_BUS_ADDRESS
mkdir -p "$QZ3_VHID_DIR" "$QZ3_PANEL_HOME" "$work/cwd"
sims=()
# shellcheck disable=SC2016 # the names are meant literally
names=('$(touch pwned).sock' '`touch pwned2`.sock' 'a;touch pwned3.sock')
for name in "${names[@]}"; do
  "$bin/qz3-sim" --name "$name" --ready-file "$work/ready" >/dev/null 2>&1 &
  sims+=($!)
  for _ in $(seq 1 600); do [ -s "$work/ready" ] && break; sleep 0.05; done
  [ -s "$work/ready" ] || fail "qz3-sim did not start for $name"
  rm -f "$work/ready"
done

# The candidates bash offers for the words given, the last one being completed, run where a
# created file would show.
complete_line() {
  (cd "$work/cwd" && PATH=$bin:$PATH bash -c '
    source /usr/share/bash-completion/bash_completion
    source "$1"
    shift
    COMP_WORDS=("$@")
    COMP_CWORD=$(($# - 1))
    COMP_LINE="$*"
    COMP_POINT=${#COMP_LINE}
    _qz3ctl qz3ctl "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD-1]}"
    printf "%s\n" "${COMPREPLY[@]}"' _ "$script" "$@")
}

got=$(complete_line qz3ctl --device '')
leftovers=$(find "$work" -name 'pwned*' ! -name '*.sock')
[ -z "$leftovers" ] || fail "completion ran a device name: $leftovers"
# Each device is offered, quoted for the command line.
for name in "${names[@]}"; do
  want=$(printf '%q' "vhid:$QZ3_VHID_DIR/$name")
  grep -qxF -- "$want" <<<"$got" || fail "not offered: $want (got: ${got//$'\n'/ })"
done
# Only what matches the word typed so far.
got=$(complete_line qz3ctl --device "vhid:$QZ3_VHID_DIR/a")
[ "$got" = "$(printf '%q' "vhid:$QZ3_VHID_DIR/a;touch pwned3.sock")" ] || fail "got: $got"
echo "completion runs no device name"

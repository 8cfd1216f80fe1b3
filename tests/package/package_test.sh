#!/usr/bin/env bash
# Builds the Debian package from a build tree, unpacks it into a scratch root and checks what
# a user gets: the files, stripped programs that run, the dependencies, the maintainer scripts,
# and the desktop file, metainfo, man pages and bash completion through their own validators.
#   package_test.sh BUILD_DIR VERSION
set -uo pipefail
build=$(cd "$1" && pwd)
version=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

if ! cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/out" >"$work/cpack.log" 2>&1; then
  cat "$work/cpack.log" >&2
  echo "FAIL: cpack -G DEB" >&2
  exit 1
fi
debs=("$work"/out/qz3-panel_"$version"_*.deb)
[ -f "${debs[0]}" ] || { echo "FAIL: no qz3-panel_${version}_*.deb in $(ls "$work/out")" >&2; exit 1; }
deb=${debs[0]}
echo "package: $(basename "$deb"), $(stat -c %s "$deb") bytes"

# Control fields: dependencies from dpkg-shlibdeps plus Qt's platform plugins.
depends=$(dpkg-deb -f "$deb" Depends)
echo "Depends: $depends"
for lib in libqt6widgets6 libqt6dbus6 libhidapi-hidraw0 libudev1 libcurl4 libjsoncpp25 libssl3 \
  libc6 qt6-qpa-plugins; do
  [[ $depends == *"$lib"* ]] || fail "Depends lacks $lib"
done
[ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "Version is not $version"

# Maintainer scripts: executable, valid shell, and they make udev read the rule and apply it
# where udev runs, and do nothing where it does not. A stand-in udevadm records its calls.
dpkg-deb -e "$deb" "$work/control"
fakebin=$work/fakebin
mkdir -p "$fakebin"
cat >"$fakebin/udevadm" <<'FAKE'
#!/bin/sh
echo "$*" >>"$UDEVADM_LOG"
[ "$*" = "control --ping" ] && exit "${UDEV_PING_STATUS:-0}"
exit 0
FAKE
chmod +x "$fakebin/udevadm"
for case in "postinst configure" "postrm remove" "postrm purge" "postinst abort-upgrade" \
  "postrm upgrade"; do
  set -- $case
  f=$work/control/$1
  [ -x "$f" ] || { fail "$1 missing or not executable"; continue; }
  sh -n "$f" || fail "$1 is not valid sh"
  applies=0
  case "$2" in configure | remove | purge) applies=1 ;; esac
  for ping in 0 1; do
    log=$work/udevadm.log
    rm -f "$log"
    UDEVADM_LOG=$log UDEV_PING_STATUS=$ping PATH=$fakebin:/usr/bin:/bin "$f" "$2" ||
      fail "$case fails (udev ping $ping)"
    calls=$(grep -v '^control --ping$' "$log" 2>/dev/null | tr '\n' ';')
    want=""
    [ "$applies" = 1 ] && [ "$ping" = 0 ] &&
      want="control --reload-rules;trigger --subsystem-match=hidraw --action=change;"
    [ "$calls" = "$want" ] || fail "$case with udev ping $ping calls '$calls', not '$want'"
  done
  # No udevadm at all (a container or chroot): nothing to do, and no failure.
  PATH=/nonexistent /bin/sh "$f" "$2" || fail "$case fails without udevadm"
done

root=$work/root
dpkg -x "$deb" "$root"
expected=(
  usr/bin/qz3-panel
  usr/bin/qz3ctl
  usr/bin/qz3-sim
  usr/lib/udev/rules.d/70-qz3-panel.rules
  usr/share/applications/qz3-panel.desktop
  usr/share/icons/hicolor/scalable/apps/qz3-panel.svg
  usr/share/metainfo/io.github.qz3panel.qz3_panel.metainfo.xml
  usr/share/man/man1/qz3-panel.1.gz
  usr/share/man/man1/qz3ctl.1.gz
  usr/share/man/man1/qz3-sim.1.gz
  usr/share/bash-completion/completions/qz3ctl
  usr/share/doc/qz3-panel/copyright
)
for f in "${expected[@]}"; do
  [ -f "$root/$f" ] || fail "missing /$f"
done
outside=$(cd "$root" && find . -mindepth 1 -maxdepth 1 ! -name usr)
[ -z "$outside" ] || fail "files outside /usr: $outside"
[ -z "$(find "$root" -name '*.portable')" ] || fail "the package carries the portable marker"

# Programs: stripped, and they run from the package.
for p in qz3-panel qz3ctl qz3-sim; do
  bin=$root/usr/bin/$p
  [ -x "$bin" ] || continue
  sections=$(readelf -S -W "$bin")
  grep -q '\.debug_info' <<<"$sections" && fail "$p keeps its debug information"
  grep -q '\.symtab' <<<"$sections" && fail "$p is not stripped"
  out=$(QT_QPA_PLATFORM=offscreen "$bin" --version) || fail "$p --version fails"
  [[ $out == "$p $version"* ]] || fail "$p --version says '$out'"
done

desktop-file-validate "$root/usr/share/applications/qz3-panel.desktop" || fail "desktop-file-validate"
appstreamcli validate --no-net --explain \
  "$root/usr/share/metainfo/io.github.qz3panel.qz3_panel.metainfo.xml" || fail "appstreamcli validate"
appstreamcli validate-tree --no-net "$root" || fail "appstreamcli validate-tree"
grep -q '<screenshot' "$root/usr/share/metainfo/io.github.qz3panel.qz3_panel.metainfo.xml" ||
  fail "metainfo without a screenshot"

for page in qz3-panel qz3ctl qz3-sim; do
  f=$root/usr/share/man/man1/$page.1.gz
  [ -f "$f" ] || continue
  gzip -t "$f" || fail "$page.1.gz is not gzip"
  warnings=$(zcat "$f" | groff -k -K utf8 -Tutf8 -man -ww -z 2>&1)
  [ -z "$warnings" ] || fail "$page.1: $warnings"
  zcat "$f" | grep -qF -- '\-\-version' || fail "$page.1 does not document --version"
done

# Bash completion, with the packaged qz3ctl on the PATH and no device anywhere.
export QZ3_VHID_DIR=$work/bus QZ3_PANEL_HOME=$work/home
mkdir -p "$QZ3_VHID_DIR" "$QZ3_PANEL_HOME"
complete_line() {
  # The candidates bash offers for the words given, the last one being completed.
  PATH=$root/usr/bin:$PATH bash -c '
    source /usr/share/bash-completion/bash_completion
    source "$1"
    shift
    COMP_WORDS=("$@")
    COMP_CWORD=$(($# - 1))
    COMP_LINE="$*"
    COMP_POINT=${#COMP_LINE}
    _qz3ctl qz3ctl "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD-1]}"
    printf "%s\n" "${COMPREPLY[@]}"' _ "$root/usr/share/bash-completion/completions/qz3ctl" "$@"
}
check_completion() {
  local want=$1
  shift
  local got
  got=$(complete_line "$@")
  grep -qxF -- "$want" <<<"$got" || fail "completing '$*' does not offer '$want' (got: ${got//$'\n'/ })"
}
check_completion set qz3ctl se
check_completion fields qz3ctl fi
check_completion --version qz3ctl --ver
check_completion check qz3ctl --json update c
check_completion 'eqGain[2]=' qz3ctl set eqG
check_completion install qz3ctl update i
[ -z "$(complete_line qz3ctl set zz)" ] || fail "completion offers fields that do not exist"
# Every field qz3ctl knows is offered by `set`, arrays element by element.
fields=$(PATH=$root/usr/bin:$PATH qz3ctl fields | cut -f1 | while read -r name; do
  if [[ $name =~ ^(.*)\[0\.\.([0-9]+)\]$ ]]; then
    for ((i = 0; i <= BASH_REMATCH[2]; i++)); do echo "${BASH_REMATCH[1]}[$i]="; done
  else
    echo "$name="
  fi
done)
offered=$(complete_line qz3ctl set '')
[ -n "$fields" ] || fail "qz3ctl fields --json lists nothing"
[ "$(sort <<<"$fields")" = "$(sort <<<"$offered")" ] ||
  fail "set completion differs from qz3ctl fields: $(diff <(sort <<<"$fields") <(sort <<<"$offered") | tr '\n' ' ')"
# Preset names come from `qz3ctl preset list`: the first built-in one, quoted as the line
# needs it.
first=$(PATH=$root/usr/bin:$PATH qz3ctl preset list | head -1 | cut -f2)
[ -n "$first" ] || fail "qz3ctl preset list is empty"
check_completion "$(printf '%q' "$first")" qz3ctl preset apply "${first:0:1}"

if [ "$failures" -ne 0 ]; then
  echo "$failures check(s) failed" >&2
  exit 1
fi
echo "package checks passed"

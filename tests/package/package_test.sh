#!/usr/bin/env bash
# Builds the Debian package from a build tree, unpacks it into a scratch root and checks what
# a user gets: lintian's verdict, the files, stripped and hardened programs that run, the
# dependencies, the maintainer scripts, the changelog, the translations and the D-Bus
# interface, and the desktop file, metainfo, man pages and bash completion through their own
# validators; and that configuring the same source again, at another time, gives the same
# metainfo and changelog.
#   package_test.sh BUILD_DIR VERSION
set -uo pipefail
build=$(cd "$1" && pwd)
version=$2
src=$(cd "$(dirname "$0")/../.." && pwd)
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

# Debian's own checker, pedantic: no error and no warning (its overrides included).
if command -v lintian >/dev/null; then
  lintian_out=$(lintian --pedantic -I --fail-on error,warning "$deb" 2>&1)
  status=$?
  [ -n "$lintian_out" ] && echo "lintian: ${lintian_out//$'\n'/$'\n'lintian: }"
  [ "$status" -eq 0 ] || fail "lintian finds errors or warnings (status $status)"
else
  fail "lintian is not installed"
fi

[ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "Version is not $version"
depends=$(dpkg-deb -f "$deb" Depends)
echo "Depends: $depends"
# Each group of alternatives is met by a package installed here: the dependencies are this
# system's, as dpkg-shlibdeps found them.
IFS=',' read -ra groups <<<"$depends"
for group in "${groups[@]}"; do
  met=0
  IFS='|' read -ra alternatives <<<"$group"
  for alt in "${alternatives[@]}"; do
    if [[ $alt =~ ^\ *([a-z0-9.+-]+)(:[a-z0-9]+)?\ *(\((<<|<=|=|>=|>>)\ *([^\)]+)\))?\ *$ ]]; then
      name=${BASH_REMATCH[1]} op=${BASH_REMATCH[4]} want=${BASH_REMATCH[5]}
      have=$(dpkg-query -W -f='${Status} ${Version}\n' "$name" 2>/dev/null |
        sed -n 's/^install ok installed //p' | head -1)
      [ -n "$have" ] || continue
      if [ -z "$op" ]; then
        met=1
      else
        case $op in "<<") op=lt ;; "<=") op=le ;; "=") op=eq ;; ">=") op=ge ;; ">>") op=gt ;; esac
        dpkg --compare-versions "$have" "$op" "$want" && met=1
      fi
    else
      fail "Depends has an entry it cannot read: '$alt'"
    fi
  done
  [ "$met" = 1 ] || fail "no package installed here meets '$group'"
done
# A Wayland session gets Qt's Wayland platform plugin along.
recommends=$(dpkg-deb -f "$deb" Recommends)
grep -qw 'qt6-wayland' <<<"$recommends" || fail "Recommends does not name qt6-wayland: '$recommends'"
# The package names in Depends, alternatives included.
dep_names=$(tr ',|' '\n\n' <<<"$depends" | sed -e 's/(.*)//' -e 's/:.*//' -e 's/ //g' | sort -u)
# The package that ships a file, whichever side of the /usr merge dpkg has it on.
owner_of() {
  local path=$1 real candidate
  real=$(readlink -f "$path")
  for candidate in "$path" "$real" "${path#/usr}" "${real#/usr}" "/usr$path" "/usr$real"; do
    # Newer dpkg also lists the diversions of a merged-/usr path ("diversion by libc6 from:").
    dpkg -S "$candidate" 2>/dev/null | grep -v '^diversion by ' | sed -n '1s/:.*//p' | grep . &&
      return 0
  done
  return 1
}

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
  usr/libexec/qz3-panel/qz3ctl-full
  usr/lib/udev/rules.d/70-qz3-panel.rules
  usr/share/applications/qz3-panel.desktop
  usr/share/icons/hicolor/scalable/apps/qz3-panel.svg
  usr/share/metainfo/io.github.qz3panel.qz3_panel.metainfo.xml
  usr/share/man/man1/qz3-panel.1.gz
  usr/share/man/man1/qz3ctl.1.gz
  usr/share/man/man1/qz3-sim.1.gz
  usr/share/bash-completion/completions/qz3ctl
  usr/share/doc/qz3-panel/copyright
  usr/share/doc/qz3-panel/changelog.gz
  usr/share/lintian/overrides/qz3-panel
  usr/share/qz3-panel/integrations/obs/qz3_panel_obs.py
)
for f in "${expected[@]}"; do
  [ -f "$root/$f" ] || fail "missing /$f"
done
outside=$(cd "$root" && find . -mindepth 1 -maxdepth 1 ! -name usr)
[ -z "$outside" ] || fail "files outside /usr: $outside"
[ -z "$(find "$root" -name '*.portable')" ] || fail "the package carries the portable marker"

# Control-flow protection is marked on a program only when every object linked into it has
# the mark, the C library's start files included; where this system's start files lack it
# (Debian 12), hardening-check cannot see it, and every object the project compiles carries it
# instead.
hardening_args=()
printf 'int main() { return 0; }\n' >"$work/probe.cpp"
if c++ -fcf-protection -o "$work/probe" "$work/probe.cpp" &&
  ! readelf -n "$work/probe" | grep -q 'x86 feature: IBT, SHSTK'; then
  hardening_args=(--nocfprotection)
  echo "control-flow protection: this system's C start files carry no IBT/SHSTK mark"
  objects=$(find "$build/src" "$build/tools" -name '*.o')
  [ -n "$objects" ] || fail "no object files in $build/src and $build/tools"
  for o in $objects; do
    readelf -n "$o" | grep -q 'x86 feature: IBT, SHSTK' || fail "${o#"$build/"} lacks IBT/SHSTK"
  done
fi

# Branch protection is an arm64 feature (-mbranch-protection); newer hardening-check asks for it
# on every architecture.
hardening_help=$(hardening-check --help 2>&1 || true)
if [ "$(dpkg --print-architecture)" != arm64 ] &&
  grep -q -- --nobranchprotection <<<"$hardening_help"; then
  hardening_args+=(--nobranchprotection)
fi

# Programs: stripped, hardened, each shared library they need comes from a package the
# dependencies name, and they run from the package.
# qz3ctl-full is qz3ctl's full program, run by it and saying its name.
for path in usr/bin/qz3-panel usr/bin/qz3ctl usr/bin/qz3-sim usr/libexec/qz3-panel/qz3ctl-full; do
  bin=$root/$path
  p=$(basename "$path" -full)
  [ -x "$bin" ] || continue
  sections=$(readelf -S -W "$bin")
  grep -q '\.debug_info' <<<"$sections" && fail "$p keeps its debug information"
  grep -q '\.symtab' <<<"$sections" && fail "$p is not stripped"
  grep -q ' \.comment ' <<<"$sections" && fail "$p keeps its .comment section"
  if command -v hardening-check >/dev/null; then
    hardening=$(hardening-check "${hardening_args[@]}" "$bin" 2>&1) ||
      fail "hardening-check: $hardening"
    echo "$hardening" | sed "s|$root||"
  else
    fail "hardening-check is not installed"
  fi
  needed=$(readelf -d -W "$bin" | sed -n 's/.*(NEEDED).*\[\(.*\)\]$/\1/p')
  [ -n "$needed" ] || fail "$p needs no shared library at all"
  libs=$(ldd "$bin")
  for so in $needed; do
    # "libfoo.so.1 => /path/libfoo.so.1 (address)", or the dynamic loader's own line.
    path=$(awk -v so="$so" '$1 == so && $2 == "=>" { print $3 }
      $1 ~ ("/" so "$") { print $1 }' <<<"$libs" | head -1)
    if [ -z "$path" ] || [ ! -e "$path" ]; then
      fail "$p: $so is not found on this system"
      continue
    fi
    owner=$(owner_of "$path") || { fail "$p: no package ships $path"; continue; }
    grep -qxF "$owner" <<<"$dep_names" ||
      fail "$p needs $so, shipped by $owner, which Depends does not name"
  done
  out=$(QT_QPA_PLATFORM=offscreen "$bin" --version) || fail "$p --version fails"
  # The panel names its product too: "qz3-panel (Vantri Panel) VERSION".
  [[ $out == "$p $version"* || $out == "$p ("*") $version"* ]] || fail "$p --version says '$out'"
done

# The packaged qz3ctl finds the packaged full program for the commands it hands over.
out=$("$root/usr/bin/qz3ctl" fields 2>&1) || fail "qz3ctl fields fails: $out"
[ "$out" = "$("$root/usr/libexec/qz3-panel/qz3ctl-full" fields 2>&1)" ] ||
  fail "qz3ctl fields differs from qz3ctl-full fields"

# Qt's platform plugins, loaded at run time where dpkg-shlibdeps cannot see them.
xcb=$(dpkg -S '*/qt6/plugins/platforms/libqxcb.so' 2>/dev/null | sed -n '1s/:.*//p')
[ -n "$xcb" ] || fail "no package here ships Qt 6's xcb platform plugin"
[ -z "$xcb" ] || grep -qxF "$xcb" <<<"$dep_names" ||
  fail "Depends does not name $xcb, which ships Qt's platform plugins"
# libcurl, loaded by the update client's first request, where dpkg-shlibdeps cannot see it.
curl=$(dpkg -S '*/libcurl.so.4' 2>/dev/null | sed -n '1s/:.*//p')
[ -n "$curl" ] || fail "no package here ships libcurl.so.4"
[ -z "$curl" ] || grep -qxF "$curl" <<<"$dep_names" ||
  fail "Depends does not name $curl, which ships libcurl.so.4"
# libcrypto, loaded by the first firmware unlock answer, where dpkg-shlibdeps cannot see it.
crypto=$(dpkg -S '*/libcrypto.so.3' 2>/dev/null | sed -n '1s/:.*//p')
[ -n "$crypto" ] || fail "no package here ships libcrypto.so.3"
[ -z "$crypto" ] || grep -qxF "$crypto" <<<"$dep_names" ||
  fail "Depends does not name $crypto, which ships libcrypto.so.3"
# libsystemd, loaded by qz3ctl's commands through the panel, where dpkg-shlibdeps cannot see it.
systemd=$(dpkg -S '*/libsystemd.so.0' 2>/dev/null | sed -n '1s/:.*//p')
[ -n "$systemd" ] || fail "no package here ships libsystemd.so.0"
[ -z "$systemd" ] || grep -qxF "$systemd" <<<"$dep_names" ||
  fail "Depends does not name $systemd, which ships libsystemd.so.0"

# The changelog: where a native package keeps it, and its latest entry is this version.
changelog=$root/usr/share/doc/qz3-panel/changelog.gz
if [ -f "$changelog" ]; then
  gzip -t "$changelog" || fail "changelog.gz is not gzip"
  got=$(zcat "$changelog" | dpkg-parsechangelog -l - -S Version 2>&1)
  [ "$got" = "$version" ] || fail "the changelog's latest version is '$got', not $version"
else
  fail "missing /usr/share/doc/qz3-panel/changelog.gz"
fi

# Translations: a compiled catalogue for every one in the source.
qm_magic=3cb86418caef9c95cd211cbf60a1bddd
for ts in "$src"/translations/*.ts; do
  qm=$root/usr/share/qz3-panel/translations/$(basename "${ts%.ts}").qm
  if [ -f "$qm" ]; then
    [ "$(od -An -tx1 -N16 "$qm" | tr -d ' \n')" = "$qm_magic" ] || fail "$qm is no Qt catalogue"
  else
    fail "missing ${qm#"$root"}"
  fi
done
# The D-Bus interface of the panel's service, as the source has it, named after itself.
for xml in "$src"/resources/dbus/*.xml; do
  name=$(basename "$xml" .xml)
  installed=$root/usr/share/dbus-1/interfaces/$name.xml
  if [ -f "$installed" ]; then
    cmp -s "$xml" "$installed" || fail "${installed#"$root"} differs from the source"
    grep -q "<interface name=\"$name\">" "$installed" || fail "$name.xml does not define $name"
  else
    fail "missing ${installed#"$root"}"
  fi
  # Its activation file starts the installed panel, hidden, when a client calls the name.
  activation=$root/usr/share/dbus-1/services/$name.service
  if [ -f "$activation" ]; then
    grep -qx "Name=$name" "$activation" || fail "${activation#"$root"} does not name $name"
    grep -qx "Exec=/usr/bin/qz3-panel --hidden" "$activation" ||
      fail "${activation#"$root"} does not start /usr/bin/qz3-panel --hidden"
  else
    fail "missing ${activation#"$root"}"
  fi
done

# The same source configured again, with the clock years away, gives the same metainfo and
# changelog: their dates come from the source, not from the build.
again=$work/again
clock=()
command -v faketime >/dev/null && clock=(faketime '2001-02-03 04:05:06')
[ ${#clock[@]} -ne 0 ] || fail "faketime is not installed"
if env -u SOURCE_DATE_EPOCH "${clock[@]}" cmake -S "$src" -B "$again" -DQZ3_BUILD_TESTS=OFF \
  >"$work/again.log" 2>&1; then
  for f in usr/share/metainfo/io.github.qz3panel.qz3_panel.metainfo.xml \
    usr/share/doc/qz3-panel/changelog.gz; do
    cmp -s "$root/$f" "$again/$(basename "$f")" ||
      fail "configured again, $(basename "$f") differs: $(diff <(zcat -f "$root/$f") \
        <(zcat -f "$again/$(basename "$f")") | tr '\n' ' ')"
  done
else
  cat "$work/again.log" >&2
  fail "configuring the source again"
fi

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

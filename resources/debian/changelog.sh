#!/bin/sh
# Writes the package's Debian changelog, gzip-compressed as Debian installs it, from the
# project's version and its git history: one entry per version tag (vX.Y.Z) and one for the
# current version, each listing the subjects of its commits and dated by its newest commit.
# Outside a git checkout, one entry for the current version dated by FALLBACK_EPOCH.
#   changelog.sh SOURCE_DIR VERSION MAINTAINER FALLBACK_EPOCH OUTPUT.gz
set -eu
src=$1
version=$2
maintainer=$3
fallback_epoch=$4
out=$5
package=qz3-panel

# The date line Debian wants (RFC 2822, English names), from seconds since the epoch.
rfc2822() { LC_ALL=C TZ=UTC date -u -R -d "@$1"; }

# One bullet per line of stdin, wrapped within 80 columns.
bullets() {
  while IFS= read -r line; do
    [ -n "$line" ] || continue
    printf '%s\n' "$line" | fold -s -w 74 | sed -e 's/ *$//' -e '1s/^/  * /' -e '1!s/^/    /'
  done
}

# entry VERSION EPOCH: the header, the bullets from stdin, the trailer.
entry() {
  printf '%s (%s) unstable; urgency=medium\n\n' "$package" "$1"
  bullets
  printf '\n -- %s  %s\n\n' "$maintainer" "$(rfc2822 "$2")"
}

in_git() {
  command -v git >/dev/null 2>&1 || return 1
  top=$(git -C "$src" rev-parse --show-toplevel 2>/dev/null) || return 1
  # Not a source tree unpacked inside someone else's checkout.
  [ "$(cd "$top" && pwd -P)" = "$(cd "$src" && pwd -P)" ]
}

tmp=$(mktemp)
trap 'rm -f "$tmp"' EXIT
if in_git; then
  git() { command git -C "$src" -c log.showSignature=false "$@"; }
  tags=$(git tag --list 'v[0-9]*' --sort=-v:refname --merged HEAD)
  # Ranges newest first: the current version (commits after the newest tag), then each tag.
  upper=HEAD
  upper_version=$version
  for tag in $tags ""; do
    if [ -n "$tag" ]; then range="$tag..$upper"; else range=$upper; fi
    if [ -n "$(git rev-list -n 1 "$range")" ]; then
      epoch=$(git log -1 --format=%ct "$upper")
      git log --no-merges --format=%s "$range" | entry "$upper_version" "$epoch" >>"$tmp"
    fi
    upper=$tag
    upper_version=${tag#v}
  done
  [ -s "$tmp" ] || printf 'Release %s.\n' "$version" |
    entry "$version" "$(git log -1 --format=%ct HEAD)" >"$tmp"
else
  printf 'Release %s.\n' "$version" | entry "$version" "$fallback_epoch" >"$tmp"
fi
# Without the last empty line; gzip without name or time stamp, so the same history gives
# the same bytes.
sed -e '$d' "$tmp" | gzip -9n >"$out"

#!/usr/bin/env bash
# Fails when the sources use what Qt keeps to itself: the internal widget state flags
# (Qt::WA_WState_*), the QtPrivate namespace, private headers (<QtCore/private/...>, *_p.h) or
# the Private CMake targets (Qt6::GuiPrivate). None of it is an interface, and each Qt release
# may change it under the program.
#   qt_internals_test.sh SOURCE_DIR
set -uo pipefail
src=$(cd "$1" && pwd)

# Each pattern (extended regular expression) with what it finds.
patterns=(
  'WA_WState_'
  'QtPrivate'
  '#[[:space:]]*include[[:space:]]*[<"]([^>"]*/)?private/'
  '#[[:space:]]*include[[:space:]]*[<"][^>"]*_p\.h[>"]'
  'Qt6?::[A-Za-z]+Private\b'
)

# scan DIR...: prints every line of a C++ or CMake file under DIR that matches a pattern;
# status 0 when one does, 1 when none does, 2 when grep failed.
scan() {
  local found=1 pattern
  for pattern in "${patterns[@]}"; do
    grep -rnE --include='*.cpp' --include='*.h' --include='*.cc' --include='*.hpp' \
      --include='CMakeLists.txt' --include='*.cmake' -e "$pattern" "$@"
    case $? in
      0) found=0 ;;
      1) ;;
      *) return 2 ;;
    esac
  done
  return "$found"
}

# The patterns find each kind in a planted sample, and nothing in a clean one.
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
samples=(
  'if (testAttribute(Qt::WA_WState_ExplicitShowHide)) return;'
  'QtPrivate::QSlotObjectBase* slot = nullptr;'
  '#include <QtWidgets/private/qwidget_p.h>'
  '#include "private/qobject_p.h"'
  '# include <qdialog_p.h>'
  'target_link_libraries(x PRIVATE Qt6::WidgetsPrivate)'
)
mkdir -p "$work/clean"
printf '%s\n' '#include <QWidget>' '#include "ui/private_folder.h"' 'if (isVisible()) return;' \
  'target_link_libraries(x PRIVATE Qt6::Widgets)' >"$work/clean/clean.cpp"
scan "$work/clean"
if [ $? -ne 1 ]; then
  echo "FAIL: the scan finds something in a clean file" >&2
  exit 1
fi
for i in "${!samples[@]}"; do
  mkdir -p "$work/$i"
  printf 'int x;\n%s\n' "${samples[i]}" >"$work/$i/sample.cpp"
  if ! scan "$work/$i" >/dev/null; then
    echo "FAIL: the scan misses: ${samples[i]}" >&2
    exit 1
  fi
done

dirs=()
for d in src tools tests; do [ -d "$src/$d" ] && dirs+=("$src/$d"); done
scan "${dirs[@]}" "$src/CMakeLists.txt"
case $? in
  0)
    echo "FAIL: the lines above use Qt's internals" >&2
    exit 1
    ;;
  1) echo "no use of Qt's internals in ${dirs[*]#"$src/"}" ;;
  *)
    echo "FAIL: grep failed" >&2
    exit 1
    ;;
esac

// Dialog templates: controls placed in dialog units, as the panel's dialogs are laid out, turned
// into Qt widgets at their pixel positions.
#pragma once

#include <QFont>
#include <QHash>
#include <QRect>
#include <QString>
#include <span>

class QButtonGroup;
class QComboBox;
class QWidget;

namespace qz3::ui {

enum class ControlKind {
  kText,
  kSliderVertical,
  kSliderHorizontal,
  kCheckBox,
  kRadio,
  kPushButton,
  kDefaultButton,
  kComboBox,  // drop-down with an edit field
  kEdit,      // one-line edit field, scrolling horizontally
  kGroupBox,
  kProgressBar,
  kIcon,
};

enum ControlStyle : unsigned {
  kStyleNone = 0,
  kCentred = 1u << 0,     // text centred
  kRight = 1u << 1,       // text right-aligned
  kMultiLine = 1u << 2,   // the caption (or static text) wraps when it does not fit on one line
  kGroupStart = 1u << 3,  // first button of a radio group
  kHidden = 1u << 4,      // created but never shown
};

// One control of a dialog template. Controls are listed in template order, which is also the
// tab order and the stacking order.
struct ControlDef {
  int id;  // -1 for controls without an id (captions, group boxes)
  ControlKind kind;
  const char* text;  // UTF-8
  int x, y, w, h;    // dialog units
  unsigned style = kStyleNone;
  // For number labels: the widest text the label will ever show, so that it gets the room
  // that text needs. Empty: the resource text.
  const char* widest = "";
};

// The dialog base units of a font, as the dialog manager derives them: the average width of
// the 52 Latin letters (rounded) and the font's line height. Positions convert as
// x * base_x / 4 and y * base_y / 8.
struct DialogUnits {
  int base_x = 7;
  int base_y = 17;
  static DialogUnits Of(const QFont& font);
  int X(int dlu) const { return (dlu * base_x + 2) / 4; }
  int Y(int dlu) const { return (dlu * base_y + 4) / 8; }
  QRect Rect(int x, int y, int w, int h) const { return {X(x), Y(y), X(w), Y(h)}; }
};

// The dialogs' font: "Noto Sans CJK SC" when it is installed (the captions are Chinese),
// otherwise the application's default family. The panel's template asks for 9 pt, the small
// dialogs of the presets and pads for 8 pt.
inline constexpr int kPanelPointSize = 9;
inline constexpr int kSmallDialogPointSize = 8;
QFont DialogFont(int point_size = kPanelPointSize);

// The controls of one built template. Controls with an id are also named "c<id>".
struct BuiltDialog {
  QHash<int, QWidget*> controls;
  QHash<int, QButtonGroup*> radio_groups;  // keyed by the id of the group's first button
  QHash<int, int> radio_group_of;          // radio button id -> id of its group's first button
};

// Creates the controls as children of `dialog` (which gets the template's font) and sizes the
// dialog to width x height dialog units.
BuiltDialog BuildDialog(QWidget* dialog, std::span<const ControlDef> controls, int width,
                        int height, int point_size = kPanelPointSize);

// Name of a control with an id, as tests and the window look it up.
QString ControlName(int id);

// The current selection of a drop-down with an edit field: the current item while the edit
// field shows that item's text, -1 once the user has typed something else (or for an empty
// list). Typing never moves the selection to another item.
int ListSelection(const QComboBox& combo);

}  // namespace qz3::ui

// Dialog templates: controls placed in dialog units, as the panel's dialogs are laid out, turned
// into Qt widgets at their pixel positions.
#pragma once

#include <QFont>
#include <QHash>
#include <QRect>
#include <QSize>
#include <QString>
#include <span>
#include <vector>

class QAbstractButton;
class QButtonGroup;
class QComboBox;
class QGroupBox;
class QSlider;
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

// One control of a dialog template. Controls are listed in template order, which is the
// stacking order; the tab order is the reading order (see BuildDialog).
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

// The dialog base units of a font, in pixels. The dialogs were laid out for a CJK system font
// whose character cell is one em high (a 9 pt font draws in a 12-pixel cell at 96 DPI), so the
// unit down comes from the em; the line height of a modern CJK font is about 1.45 em and would
// stretch every dialog. The unit across is the average width of the Latin letters, at least
// half an em. Positions convert as x * base_x / 4 and y * base_y / 8.
struct DialogUnits {
  double base_x = 6.5;
  double base_y = 12;
  static DialogUnits Of(const QFont& font);
  int X(int dlu) const;
  int Y(int dlu) const;
  // Edges are rounded, not sizes, so neighbouring controls neither gap nor overlap.
  QRect Rect(int x, int y, int w, int h) const {
    return {QPoint(X(x), Y(y)), QPoint(X(x + w) - 1, Y(y + h) - 1)};
  }
};

// The dialogs' font: "Noto Sans CJK SC" when it is installed (the captions are Chinese),
// otherwise the application's default family. The panel's template asks for 9 pt, the small
// dialogs of the presets and pads for 8 pt; a screen too small for 9 pt gets the panel in a
// smaller size, never below 8 pt.
inline constexpr double kPanelPointSize = 9;
inline constexpr double kSmallDialogPointSize = 8;
inline constexpr double kMinPointSize = 8;
QFont DialogFont(double point_size = kPanelPointSize);

// The largest point size from `wanted` down to kMinPointSize at which a dialog of width x
// height dialog units, with room for a window frame, fits into `available` (a screen's
// available geometry, in device-independent pixels). kMinPointSize when none fits.
double PointSizeToFit(const QSize& available, int width, int height,
                      double wanted = kPanelPointSize);

// The room a window frame (title bar and borders) takes, as reserved before the window is
// shown and its real frame is known.
inline constexpr int kFrameReserveWidth = 16;
inline constexpr int kFrameReserveHeight = 48;

// Moves the window `dialog` so that it lies centred in `available` with its frame.
void CentreInside(QWidget* dialog, const QRect& available);

// The controls of one built template. Controls with an id are also named "c<id>".
struct BuiltDialog {
  QHash<int, QWidget*> controls;
  QHash<int, QButtonGroup*> radio_groups;  // keyed by the id of the group's first button
  QHash<int, int> radio_group_of;          // radio button id -> id of its group's first button
};

// Creates the controls as children of `dialog` (which gets the template's font) and sizes the
// dialog to width x height dialog units. A control that lies inside a frame (group box) becomes
// the frame's child at the same place in the window, so that the frame's title names the group
// for a screen reader. Tab goes through the controls in reading order, frame by frame: frames
// and the controls outside them are read in rows from the top, each row left to right, and the
// controls inside a frame likewise (see ReadingOrder).
BuiltDialog BuildDialog(QWidget* dialog, std::span<const ControlDef> controls, int width,
                        int height, double point_size = kPanelPointSize);

// A slider of a built template shown blank, without thumb or fill, so that no position stands
// out; or shown normally again.
void SetSliderBlank(QSlider* slider, bool blank);

// The number a slider stands for as the window shows it beside the slider: a vertical slider
// (a fader) grows upwards, so its position is mirrored, and `offset` is added (an equaliser
// gain of 0 to 48 shows as -24 to 24). Screen readers hear this number, and set it.
void SetSliderShownOffset(QSlider* slider, int offset);
int SliderShownValue(const QSlider& slider);
int SliderShownMinimum(const QSlider& slider);
int SliderShownMaximum(const QSlider& slider);
// The position that shows `shown`.
int SliderPositionOf(const QSlider& slider, int shown);

// What a control means, for screen readers and tooltips: `name` is its accessible name (nullptr
// where its caption names it), `tip` its tooltip (nullptr for none). Both are written in Chinese
// and shown in the panel's language.
struct ControlText {
  int id;
  const char* name;
  const char* tip;
};
void DescribeControls(const BuiltDialog& built, std::span<const ControlText> texts);
// A button whose caption the program sets (a quick preset's or a pad's): its accessible name is
// its name from DescribeControls followed by the caption, "Quick preset 2: 唱歌1".
void SetCaption(QAbstractButton* button, const QString& caption);

// Reading order of rectangles: rows from the top, a row being the topmost rectangle left and
// every other whose vertical centre lies within its height; each row from left to right. Returns
// the indices of `rects` in that order.
std::vector<size_t> ReadingOrder(std::span<const QRect> rects);

// Where a group box of a built template draws its title, in the box's coordinates: the box's
// frame runs through the middle of this rectangle, which holds the title's glyphs.
QRect GroupTitleRect(const QGroupBox& frame);

// Name of a control with an id, as tests and the window look it up.
QString ControlName(int id);

// The current selection of a drop-down with an edit field: the current item while the edit
// field shows that item's text, -1 once the user has typed something else (or for an empty
// list). Typing never moves the selection to another item.
int ListSelection(const QComboBox& combo);

}  // namespace qz3::ui

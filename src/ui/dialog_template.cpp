#include "ui/dialog_template.h"

#include <QAbstractButton>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QStyle>
#include <QWidget>
#include <algorithm>
#include <vector>

namespace qz3::ui {
namespace {

constexpr const char* kDialogFamily = "Noto Sans CJK SC";

Qt::Alignment TextAlignment(unsigned style) {
  Qt::Alignment h = Qt::AlignLeft;
  if (style & kCentred) h = Qt::AlignHCenter;
  if (style & kRight) h = Qt::AlignRight;
  return h | Qt::AlignTop;
}

// A caption wider than its control gets the room it needs, growing away from the side it is
// aligned to, so that no glyph is cut off.
QRect FitWidth(QRect r, int needed, unsigned style) {
  if (needed <= r.width()) return r;
  const int extra = needed - r.width();
  if (style & kCentred) {
    r.adjust(-extra / 2, 0, extra - extra / 2, 0);
  } else if (style & kRight) {
    r.adjust(-extra, 0, 0, 0);
  } else {
    r.adjust(0, 0, extra, 0);
  }
  return r;
}

// Breaks a caption into lines no wider than `width`, between any two characters (the captions
// are Chinese, which breaks anywhere).
QString WrapCaption(const QString& text, const QFontMetrics& fm, int width) {
  QString out;
  QString line;
  for (const QChar c : text) {
    if (!line.isEmpty() && fm.horizontalAdvance(line + c) > width) {
      out += line + QLatin1Char('\n');
      line.clear();
    }
    line += c;
  }
  return out + line;
}

int IndicatorRoom(const QWidget* w, bool radio) {
  const QStyle* s = w->style();
  const int indicator = s->pixelMetric(
      radio ? QStyle::PM_ExclusiveIndicatorWidth : QStyle::PM_IndicatorWidth, nullptr, w);
  const int spacing = s->pixelMetric(
      radio ? QStyle::PM_RadioButtonLabelSpacing : QStyle::PM_CheckBoxLabelSpacing, nullptr, w);
  return indicator + spacing + 2;
}

}  // namespace

DialogUnits DialogUnits::Of(const QFont& font) {
  const QFontMetrics fm(font);
  const int letters =
      fm.horizontalAdvance(QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
  DialogUnits du;
  du.base_x = std::max(1, (letters + 26) / 52);
  du.base_y = std::max(1, fm.height());
  return du;
}

QFont DialogFont(int point_size) {
  QFont font;
  if (QFontDatabase::families().contains(QLatin1String(kDialogFamily))) {
    font.setFamily(QLatin1String(kDialogFamily));
  }
  font.setPointSize(point_size);
  return font;
}

QString ControlName(int id) {
  return QStringLiteral("c%1").arg(id);
}

int ListSelection(const QComboBox& combo) {
  const int index = combo.currentIndex();
  if (index < 0) return -1;
  if (combo.isEditable() && combo.currentText() != combo.itemText(index)) return -1;
  return index;
}

BuiltDialog BuildDialog(QWidget* dialog, std::span<const ControlDef> controls, int width,
                        int height, int point_size) {
  const QFont font = DialogFont(point_size);
  dialog->setFont(font);
  const DialogUnits du = DialogUnits::Of(font);
  const QFontMetrics fm(font);

  BuiltDialog built;
  std::vector<QGroupBox*> frames;
  int group_start = -1;  // the radio group the next radio button joins

  for (const ControlDef& d : controls) {
    const QString text = QString::fromUtf8(d.text);
    QRect r = du.Rect(d.x, d.y, d.w, d.h);
    QWidget* w = nullptr;
    switch (d.kind) {
      case ControlKind::kText: {
        auto* label = new QLabel(text, dialog);
        label->setTextFormat(Qt::PlainText);
        label->setAlignment(TextAlignment(d.style));
        if (d.style & kMultiLine) {
          // A text of several lines keeps its box and wraps inside it.
          label->setWordWrap(true);
        } else {
          const QString widest = *d.widest ? QString::fromUtf8(d.widest) : text;
          r = FitWidth(r, fm.horizontalAdvance(widest) + 1, d.style);
        }
        w = label;
        break;
      }
      case ControlKind::kIcon: {
        auto* label = new QLabel(dialog);
        label->setObjectName(QStringLiteral("icon"));
        label->setScaledContents(true);
        w = label;
        break;
      }
      case ControlKind::kSliderVertical:
      case ControlKind::kSliderHorizontal: {
        const bool vertical = d.kind == ControlKind::kSliderVertical;
        auto* slider = new QSlider(vertical ? Qt::Vertical : Qt::Horizontal, dialog);
        slider->setTickPosition(QSlider::NoTicks);
        if (vertical) {
          // A vertical trackbar has its minimum at the top; Up moves the thumb up.
          slider->setInvertedAppearance(true);
          slider->setInvertedControls(true);
        }
        slider->setFocusPolicy(Qt::StrongFocus);
        w = slider;
        break;
      }
      case ControlKind::kCheckBox:
      case ControlKind::kRadio: {
        const bool radio = d.kind == ControlKind::kRadio;
        QAbstractButton* button =
            radio ? static_cast<QAbstractButton*>(new QRadioButton(dialog)) : new QCheckBox(dialog);
        const int room = IndicatorRoom(button, radio);
        QString caption = text;
        if ((d.style & kMultiLine) && room + fm.horizontalAdvance(text) > r.width()) {
          caption = WrapCaption(text, fm,
                                std::max(fm.horizontalAdvance(QChar(0x56fd)), r.width() - room));
          const int lines = static_cast<int>(caption.count(QLatin1Char('\n'))) + 1;
          r.setHeight(std::max(r.height(), lines * fm.height()));
        }
        button->setText(caption);
        int widest_line = 0;
        for (const QString& line : caption.split(QLatin1Char('\n'))) {
          widest_line = std::max(widest_line, fm.horizontalAdvance(line));
        }
        r = FitWidth(r, room + widest_line, kStyleNone);
        if (radio) {
          button->setAutoExclusive(false);
          if ((d.style & kGroupStart) || group_start < 0) {
            group_start = d.id;
            auto* group = new QButtonGroup(dialog);
            group->setExclusive(true);
            built.radio_groups.insert(d.id, group);
          }
          built.radio_groups.value(group_start)->addButton(button);
          built.radio_group_of.insert(d.id, group_start);
        }
        button->setFocusPolicy(Qt::StrongFocus);
        w = button;
        break;
      }
      case ControlKind::kPushButton:
      case ControlKind::kDefaultButton: {
        auto* button = new QPushButton(text, dialog);
        // Enter never clicks a panel button; only the about box has a default button.
        button->setAutoDefault(d.kind == ControlKind::kDefaultButton);
        button->setDefault(d.kind == ControlKind::kDefaultButton);
        button->setFocusPolicy(Qt::StrongFocus);
        w = button;
        break;
      }
      case ControlKind::kComboBox: {
        // The panel's combo boxes are drop-downs with an edit field. Typing never adds an item
        // or completes one: the list holds exactly what the program inserts.
        auto* combo = new QComboBox(dialog);
        combo->setEditable(true);
        combo->setInsertPolicy(QComboBox::NoInsert);
        combo->setCompleter(nullptr);
        combo->setFocusPolicy(Qt::StrongFocus);
        // The template's height includes the dropped-down list; the closed box is one line.
        r.setHeight(combo->sizeHint().height());
        w = combo;
        break;
      }
      case ControlKind::kEdit: {
        auto* edit = new QLineEdit(text, dialog);
        edit->setFocusPolicy(Qt::StrongFocus);
        w = edit;
        break;
      }
      case ControlKind::kGroupBox: {
        auto* frame = new QGroupBox(text, dialog);
        frame->setFocusPolicy(Qt::NoFocus);
        frames.push_back(frame);
        w = frame;
        break;
      }
      case ControlKind::kProgressBar: {
        auto* bar = new QProgressBar(dialog);
        bar->setRange(0, 100);
        bar->setValue(0);
        bar->setTextVisible(false);
        w = bar;
        break;
      }
    }
    if (d.kind != ControlKind::kRadio) group_start = -1;
    w->setGeometry(r);
    if (d.style & kHidden) w->setHidden(true);
    if (d.id >= 0) {
      w->setObjectName(ControlName(d.id));
      built.controls.insert(d.id, w);
    }
  }
  // Group boxes are frames drawn behind the controls they enclose, and must not take their
  // clicks.
  for (QGroupBox* frame : frames) frame->lower();

  dialog->setFixedSize(du.X(width), du.Y(height));
  return built;
}

}  // namespace qz3::ui

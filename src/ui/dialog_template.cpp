#include "ui/dialog_template.h"

#include <qdrawutil.h>
#include <QAbstractButton>
#include <QAccessible>
#include <QAccessibleValueInterface>
#include <QAccessibleWidget>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QFontDatabase>
#include <QFontInfo>
#include <QFontMetrics>
#include <QGroupBox>
#include <QGuiApplication>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QSlider>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QWidget>
#include <algorithm>
#include <cmath>
#include <vector>

#include "ui/panel_language.h"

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

// Whether the text holds a letter of the Latin alphabet (A-Z, a-z).
bool HasLatinLetter(const QString& text) {
  return std::any_of(text.begin(), text.end(),
                     [](QChar c) { return c.unicode() < 0x80 && c.isLetter(); });
}

// A control that needs more height than the template gives it grows, centred on the
// template's box.
QRect FitHeight(QRect r, int needed) {
  if (needed <= r.height()) return r;
  const int extra = needed - r.height();
  r.adjust(0, -extra / 2, 0, extra - extra / 2);
  return r;
}

// The rectangle, relative to the baseline, that the ink of a line of the panel's texts lies in:
// from the top of a CJK character down to the deepest Latin descender (the tail of Q, g, j, p,
// y).
QRect GlyphInk(const QFont& font) {
  // Measured where it is drawn: the hinted metrics of tightBoundingRect can fall a pixel short of
  // a Latin descender, and the outlines' extent short of a hinted CJK character.
  static QHash<QString, QRect> measured;
  const auto known = measured.constFind(font.key());
  if (known != measured.constEnd()) return *known;
  const QString sample = QStringLiteral("\u56fd0Qgjpy");
  const QFontMetrics fm(font);
  const int margin = fm.height();
  QImage image(fm.horizontalAdvance(sample) + 2 * margin, 3 * margin,
               QImage::Format_ARGB32_Premultiplied);
  // Drawn at the DPI the font's metrics are taken at (an image's own is 96).
  if (const QScreen* screen = QGuiApplication::primaryScreen()) {
    image.setDotsPerMeterX(qRound(screen->logicalDotsPerInchX() / 0.0254));
    image.setDotsPerMeterY(qRound(screen->logicalDotsPerInchY() / 0.0254));
  }
  image.fill(Qt::transparent);
  {
    QPainter painter(&image);
    painter.setFont(font);
    painter.setPen(Qt::black);
    painter.drawText(margin, margin + fm.ascent(), sample);
  }
  int top = image.height();
  int bottom = -1;
  for (int y = 0; y < image.height(); ++y) {
    const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
    if (std::any_of(line, line + image.width(), [](QRgb p) { return qAlpha(p) != 0; })) {
      top = std::min(top, y);
      bottom = y;
    }
  }
  QRect ink = fm.tightBoundingRect(sample);
  if (bottom >= top) {
    const int baseline = margin + fm.ascent();
    ink.setTop(top - baseline);
    ink.setBottom(bottom - baseline);
  }
  // A CJK character fills its em box, whose top lies 0.88 em above the baseline, and some reach
  // higher than the sample's.
  const double em = QFontInfo(font).pixelSize();
  ink.setTop(std::min(ink.top(), -static_cast<int>(std::ceil(0.88 * em))));
  measured.insert(font.key(), ink);
  return ink;
}

// A one-line text of the template. Its box is one em high, as the old CJK cell was, but the
// line of a modern CJK font is about 1.45 em, most of it blank above and below the glyphs: the
// text is drawn moved by `shift` pixels, so that its glyphs lie in the box where the cell drew
// them.
class CellText final : public QLabel {
 public:
  CellText(const QString& text, QWidget* parent) : QLabel(text, parent) {}
  void set_shift(int shift) { shift_ = shift; }

 protected:
  void paintEvent(QPaintEvent* event) override {
    if (shift_ == 0) {
      QLabel::paintEvent(event);
      return;
    }
    QPainter painter(this);
    // The text is laid out from the moved top; nothing is cut off by the box it was moved out
    // of (the widget's own edges still clip).
    style()->drawItemText(
        &painter, contentsRect().adjusted(0, shift_, 0, 0),
        QStyle::visualAlignment(layoutDirection(), alignment()) | Qt::TextDontClip, palette(),
        isEnabled(), text(), foregroundRole());
  }

 private:
  int shift_ = 0;
};

// Places the glyphs of a CJK character, a digit and the Latin descenders centred in the box, so
// that every text of a row shares one baseline; the box grows only where the glyphs themselves
// are taller than it.
QRect CentreGlyphs(CellText* label, QRect r, const QFont& font) {
  const QFontMetrics fm(font);
  const QRect ink = GlyphInk(font);
  // A pixel of room above and below the glyphs.
  r = FitHeight(r, ink.height() + 2);
  // Aligned to the top, the baseline lies fm.ascent() below the top of the box.
  label->set_shift((r.height() - ink.height()) / 2 - (fm.ascent() + ink.top()));
  return r;
}

// A group box drawn as the template's frames are: the frame's top edge runs through the middle
// of the title's glyphs and the title sits on a gap in it, so that the title takes no more of
// the box than the template leaves above the controls inside (a style that puts the title on a
// line of its own above the frame would run it into them).
class FrameBox final : public QGroupBox {
 public:
  FrameBox(const QString& title, QWidget* parent) : QGroupBox(title, parent) {}

 protected:
  void paintEvent(QPaintEvent* /*event*/) override {
    QPainter painter(this);
    const QRect title_rect = GroupTitleRect(*this);
    // An etched line in the palette's colours (the style's own group frame would leave room for
    // a title line above it).
    qDrawShadeRect(&painter, rect().adjusted(0, title_rect.center().y(), 0, 0), palette(), true, 1,
                   0, nullptr);
    if (title().isEmpty()) return;
    // The gap: the title's box, a little wider than its glyphs.
    const int pad = fontMetrics().horizontalAdvance(QLatin1Char(' ')) / 2;
    painter.fillRect(title_rect.adjusted(-pad, 0, pad, 0), palette().brush(backgroundRole()));
    const QRect ink = GlyphInk(font());
    // Glyphs drawn from the top of `text_rect` put the baseline fm.ascent() below it; the ink
    // of CJK characters, digits and descenders then fills title_rect.
    const QRect text_rect(title_rect.left(), title_rect.top() - fontMetrics().ascent() - ink.top(),
                          title_rect.width(), fontMetrics().height());
    style()->drawItemText(&painter, text_rect, Qt::AlignLeft | Qt::AlignTop | Qt::TextDontClip,
                          palette(), isEnabled(), title(), QPalette::WindowText);
  }
};

constexpr const char* kBlankProperty = "qz3Blank";
constexpr const char* kShownOffsetProperty = "qz3ShownOffset";
// A control's accessible name as DescribeControls gave it.
constexpr const char* kNameProperty = "qz3Name";
// Set on the dialogs and frames BuildDialog makes: their accessible children are their shown
// children.
constexpr const char* kContainerProperty = "qz3Container";
// Set on the drop-downs BuildDialog makes.
constexpr const char* kTemplateComboProperty = "qz3TemplateCombo";

// A slider of the panel. A vertical one is a fader: its minimum position is at the top, as a
// trackbar's is, but the value it stands for grows upwards, so the style is asked to paint the
// mirror image (minimum at the bottom, position mirrored), which puts the thumb in the same
// place and any fill the style draws between the bottom and the thumb. Mouse and keys keep
// working on the real position, each key the way the shown value goes: Up, Right, Page Up and
// End raise it, Down, Left, Page Down and Home lower it. A blank slider (SetSliderBlank) shows
// its groove alone.
class Trackbar final : public QSlider {
 public:
  Trackbar(Qt::Orientation orientation, QWidget* parent) : QSlider(orientation, parent) {}

 protected:
  void keyPressEvent(QKeyEvent* event) override {
    // Home and End go to the ends of the position, which for a fader are the shown value's
    // opposite ends.
    const int key = event->key();
    if (orientation() == Qt::Vertical && (key == Qt::Key_Home || key == Qt::Key_End)) {
      triggerAction(key == Qt::Key_Home ? SliderToMaximum : SliderToMinimum);
      event->accept();
      return;
    }
    QSlider::keyPressEvent(event);
  }

  void paintEvent(QPaintEvent* event) override {
    const bool blank = property(kBlankProperty).toBool();
    const bool fader = orientation() == Qt::Vertical;
    if (!blank && !fader) {
      QSlider::paintEvent(event);
      return;
    }
    QPainter painter(this);
    QStyleOptionSlider opt;
    initStyleOption(&opt);
    opt.subControls = QStyle::SC_SliderGroove | QStyle::SC_SliderHandle;
    if (fader) {
      opt.upsideDown = !opt.upsideDown;
      opt.sliderPosition = opt.minimum + opt.maximum - opt.sliderPosition;
      opt.sliderValue = opt.minimum + opt.maximum - opt.sliderValue;
    }
    if (blank) {
      // No thumb, and the fill that some styles draw up to the thumb left empty: the picture is
      // the same whatever the position.
      opt.subControls = QStyle::SC_SliderGroove;
      opt.activeSubControls = QStyle::SC_None;
      opt.sliderPosition = opt.minimum;
      opt.sliderValue = opt.minimum;
      opt.state &= ~(QStyle::State_HasFocus | QStyle::State_MouseOver);
    }
    style()->drawComplexControl(QStyle::CC_Slider, &opt, &painter, this);
  }
};

// A slider as screen readers see it: its value is the number the window shows (see
// SliderShownValue), and setting a value moves the slider as the user would.
class TrackbarAccessible final : public QAccessibleWidget, public QAccessibleValueInterface {
 public:
  explicit TrackbarAccessible(QSlider* slider) : QAccessibleWidget(slider, QAccessible::Slider) {}

  void* interface_cast(QAccessible::InterfaceType type) override {
    if (type == QAccessible::ValueInterface) return static_cast<QAccessibleValueInterface*>(this);
    return QAccessibleWidget::interface_cast(type);
  }
  QString text(QAccessible::Text t) const override {
    if (t == QAccessible::Value) return QString::number(SliderShownValue(*slider()));
    return QAccessibleWidget::text(t);
  }
  QVariant currentValue() const override { return SliderShownValue(*slider()); }
  void setCurrentValue(const QVariant& value) override {
    slider()->setValue(SliderPositionOf(*slider(), value.toInt()));
  }
  QVariant maximumValue() const override { return SliderShownMaximum(*slider()); }
  QVariant minimumValue() const override { return SliderShownMinimum(*slider()); }
  QVariant minimumStepSize() const override { return slider()->singleStep(); }

 private:
  QSlider* slider() const { return static_cast<QSlider*>(widget()); }
};

// A dialog or a frame of a template: its children are the widgets it shows. Controls that are
// never shown are left out, so that no screen reader finds them.
class ContainerAccessible final : public QAccessibleWidget {
 public:
  ContainerAccessible(QWidget* widget, QAccessible::Role role) : QAccessibleWidget(widget, role) {}

  int childCount() const override { return static_cast<int>(Shown().size()); }
  QAccessibleInterface* child(int index) const override {
    const QList<QWidget*> shown = Shown();
    if (index < 0 || index >= shown.size()) return nullptr;
    return QAccessible::queryAccessibleInterface(shown[index]);
  }
  int indexOfChild(const QAccessibleInterface* child) const override {
    if (!child || !child->object() || !child->object()->isWidgetType()) return -1;
    return static_cast<int>(Shown().indexOf(static_cast<QWidget*>(child->object())));
  }

 private:
  QList<QWidget*> Shown() const {
    QList<QWidget*> out;
    for (QObject* o : widget()->children()) {
      auto* w = qobject_cast<QWidget*>(o);
      if (w && !w->isWindow() && !w->isHidden()) out << w;
    }
    return out;
  }
};

// A drop-down of a template: named by what it chooses (not by its current item, which its edit
// field holds), and with its edit field as its only part. The list it drops down is a window of
// its own, exposed while it is open; closed, it is not exposed at all.
class ComboAccessible final : public QAccessibleWidget {
 public:
  explicit ComboAccessible(QComboBox* combo) : QAccessibleWidget(combo, QAccessible::ComboBox) {}

  QString text(QAccessible::Text t) const override {
    if (t == QAccessible::Value) return combo()->currentText();
    if (t == QAccessible::Name && combo()->accessibleName().isEmpty()) {
      return combo()->currentText();
    }
    return QAccessibleWidget::text(t);
  }
  int childCount() const override { return combo()->lineEdit() ? 1 : 0; }
  QAccessibleInterface* child(int index) const override {
    if (index != 0 || !combo()->lineEdit()) return nullptr;
    return QAccessible::queryAccessibleInterface(combo()->lineEdit());
  }
  int indexOfChild(const QAccessibleInterface* child) const override {
    return child && combo()->lineEdit() && child->object() == combo()->lineEdit() ? 0 : -1;
  }

 private:
  QComboBox* combo() const { return static_cast<QComboBox*>(widget()); }
};

QAccessibleInterface* AccessibleOf(const QString& /*class_name*/, QObject* object) {
  if (auto* slider = dynamic_cast<Trackbar*>(object)) return new TrackbarAccessible(slider);
  if (auto* combo = qobject_cast<QComboBox*>(object);
      combo && combo->property(kTemplateComboProperty).toBool()) {
    return new ComboAccessible(combo);
  }
  auto* widget = qobject_cast<QWidget*>(object);
  if (!widget || !widget->property(kContainerProperty).toBool()) return nullptr;
  return new ContainerAccessible(
      widget, qobject_cast<QGroupBox*>(widget) ? QAccessible::Grouping : QAccessible::Dialog);
}

void InstallAccessibleFactory() {
  static const bool installed = [] {
    QAccessible::installFactory(&AccessibleOf);
    return true;
  }();
  (void)installed;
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

// A one-line text that grew to hold its glyphs grows centred on its template box, unless it
// then reaches more than a pixel further over a neighbour (a fader above a caption) than the
// template box does, or over a frame's title at all; it then grows away from that neighbour,
// downwards or upwards, whichever reaches over less. Every text of a row lies the same way
// between the same neighbours, so a row keeps one baseline.
void KeepTextsClear(QWidget* dialog, const std::vector<std::pair<CellText*, QRect>>& texts) {
  struct Other {
    const QWidget* widget;
    QRect box;
    int weight;  // a frame's title counts as far more than another control
  };
  std::vector<Other> others;
  for (const QWidget* w : dialog->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
    if (w->isHidden()) continue;
    if (const auto* frame = qobject_cast<const QGroupBox*>(w)) {
      others.push_back({w, GroupTitleRect(*frame).translated(frame->pos()), 100});
    } else {
      others.push_back({w, w->geometry(), 1});
    }
  }
  const auto rows = [](const QRect& a, const QRect& b) {
    const QRect both = a & b;
    return both.isEmpty() ? 0 : both.height();
  };
  for (const auto& text : texts) {
    // Named apart from the pair, so that the lambda below can capture them.
    const CellText* label = text.first;
    const QRect template_box = text.second;
    const QRect grown = label->geometry();
    if (grown.height() <= template_box.height()) continue;
    // The most rows a place reaches further over another control than the template box does.
    const auto reach = [&](const QRect& place) {
      int most = 0;
      for (const Other& other : others) {
        if (other.widget == label) continue;
        const int more = std::max(0, rows(place, other.box) - rows(template_box, other.box));
        most = std::max(most, other.weight * more);
      }
      return most;
    };
    const int reach_grown = reach(grown);
    if (reach_grown <= 1) continue;
    const QRect down = grown.translated(0, template_box.top() - grown.top());
    const QRect up = grown.translated(0, template_box.bottom() - grown.bottom());
    const int reach_up = reach(up);
    const int reach_down = reach(down);
    if (std::min(reach_up, reach_down) < reach_grown) {
      text.first->move((reach_up < reach_down ? up : down).topLeft());
    }
  }
}

}  // namespace

QRect GroupTitleRect(const QGroupBox& frame) {
  const QFontMetrics fm = frame.fontMetrics();
  const QRect ink = GlyphInk(frame.font());
  const int width = frame.title().isEmpty() ? 0 : fm.horizontalAdvance(frame.title());
  // Indented by an average character where the frame has room for that on both sides.
  const int indent = std::clamp((frame.width() - width) / 2, 0, fm.averageCharWidth());
  return {indent, 0, width, ink.height()};
}

DialogUnits DialogUnits::Of(const QFont& font) {
  double em = font.pixelSize();
  if (em <= 0) {
    // Points to pixels as Qt's fonts count them: at the primary screen's logical DPI.
    const QScreen* screen = QGuiApplication::primaryScreen();
    const double dpi = screen ? screen->logicalDotsPerInchY() : 96.0;
    em = font.pointSizeF() * dpi / 72.0;
  }
  em = std::max(em, 2.0);
  // Across, the dialog manager's own rule, the average width of the 52 Latin letters, but at
  // least half an em: a modern CJK font's Latin letters are a little wider than the old cell's,
  // and the captions laid out for the cell need that width to fit beside their indicators and
  // under their faders.
  const QFontMetricsF fm(font);
  const double letters =
      fm.horizontalAdvance(QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
  return DialogUnits{std::max(em / 2, letters / 52), em};
}

int DialogUnits::X(int dlu) const {
  return static_cast<int>(std::lround(dlu * base_x / 4));
}

int DialogUnits::Y(int dlu) const {
  return static_cast<int>(std::lround(dlu * base_y / 8));
}

QFont DialogFont(double point_size) {
  QFont font;
  if (QFontDatabase::families().contains(QLatin1String(kDialogFamily))) {
    font.setFamily(QLatin1String(kDialogFamily));
  }
  font.setPointSizeF(point_size);
  return font;
}

double PointSizeToFit(const QSize& available, int width, int height, double wanted) {
  const QSize room = available - QSize(kFrameReserveWidth, kFrameReserveHeight);
  constexpr double kStep = 0.25;
  for (double size = wanted; size > kMinPointSize; size -= kStep) {
    const DialogUnits du = DialogUnits::Of(DialogFont(size));
    if (du.X(width) <= room.width() && du.Y(height) <= room.height()) return size;
  }
  return kMinPointSize;
}

void CentreInside(QWidget* dialog, const QRect& available) {
  const QSize outer = dialog->size() + QSize(kFrameReserveWidth, kFrameReserveHeight);
  dialog->move(available.x() + std::max(0, (available.width() - outer.width()) / 2),
               available.y() + std::max(0, (available.height() - outer.height()) / 2));
}

void SetSliderBlank(QSlider* slider, bool blank) {
  if (slider->property(kBlankProperty).toBool() == blank) return;
  slider->setProperty(kBlankProperty, blank);
  slider->update();
}

void SetSliderShownOffset(QSlider* slider, int offset) {
  slider->setProperty(kShownOffsetProperty, offset);
}

namespace {
int ShownAt(const QSlider& slider, int position) {
  const int offset = slider.property(kShownOffsetProperty).toInt();
  const bool fader = slider.orientation() == Qt::Vertical;
  return (fader ? slider.minimum() + slider.maximum() - position : position) + offset;
}
}  // namespace

int SliderShownValue(const QSlider& slider) {
  return ShownAt(slider, slider.value());
}

int SliderShownMinimum(const QSlider& slider) {
  return std::min(ShownAt(slider, slider.minimum()), ShownAt(slider, slider.maximum()));
}

int SliderShownMaximum(const QSlider& slider) {
  return std::max(ShownAt(slider, slider.minimum()), ShownAt(slider, slider.maximum()));
}

int SliderPositionOf(const QSlider& slider, int shown) {
  // The mapping is its own inverse once the offset is taken off.
  const int offset = slider.property(kShownOffsetProperty).toInt();
  return ShownAt(slider, shown - offset) - offset;
}

void DescribeControls(const BuiltDialog& built, std::span<const ControlText> texts) {
  for (const ControlText& t : texts) {
    QWidget* w = built.controls.value(t.id);
    if (!w) continue;
    if (t.name) {
      w->setAccessibleName(Shown("qz3::ui", t.name));
      w->setProperty(kNameProperty, w->accessibleName());
    }
    // A drop-down's edit field goes by the drop-down's name.
    if (auto* combo = qobject_cast<QComboBox*>(w); combo && combo->lineEdit()) {
      combo->lineEdit()->setAccessibleName(combo->accessibleName());
    }
    if (t.tip) w->setToolTip(Shown("qz3::ui", t.tip));
  }
}

void SetCaption(QAbstractButton* button, const QString& caption) {
  button->setText(caption);
  const QString name = button->property(kNameProperty).toString();
  if (name.isEmpty()) return;
  button->setAccessibleName(caption.isEmpty() ? name : name + QStringLiteral(": ") + caption);
}

std::vector<size_t> ReadingOrder(std::span<const QRect> rects) {
  std::vector<size_t> left(rects.size());
  for (size_t i = 0; i < left.size(); ++i) left[i] = i;
  const auto top_left = [&](size_t a, size_t b) {
    const QRect& ra = rects[a];
    const QRect& rb = rects[b];
    return std::pair(ra.top(), ra.left()) < std::pair(rb.top(), rb.left());
  };
  std::stable_sort(left.begin(), left.end(), top_left);
  std::vector<size_t> order;
  while (!left.empty()) {
    const QRect leader = rects[left.front()];
    std::vector<size_t> row;
    std::vector<size_t> rest;
    for (const size_t i : left) {
      const int centre = rects[i].top() + rects[i].height() / 2;
      (centre >= leader.top() && centre <= leader.bottom() ? row : rest).push_back(i);
    }
    std::stable_sort(row.begin(), row.end(), [&](size_t a, size_t b) {
      return std::pair(rects[a].left(), rects[a].top()) <
             std::pair(rects[b].left(), rects[b].top());
    });
    order.insert(order.end(), row.begin(), row.end());
    left = std::move(rest);
  }
  return order;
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
                        int height, double point_size) {
  const QFont font = DialogFont(point_size);
  dialog->setFont(font);
  const DialogUnits du = DialogUnits::Of(font);
  const QFontMetrics fm(font);
  InstallAccessibleFactory();
  dialog->setProperty(kContainerProperty, true);

  BuiltDialog built;
  std::vector<QGroupBox*> frames;
  // Every control with its template's box, in dialog units.
  std::vector<std::pair<QWidget*, QRect>> placed;
  std::vector<std::pair<CellText*, QRect>> texts;  // one-line texts and their template boxes
  int group_start = -1;                            // the radio group the next radio button joins

  for (const ControlDef& d : controls) {
    // The template is written in Chinese; the panel shows it in its own language.
    const QString text = Shown("qz3::ui", d.text);
    QRect r = du.Rect(d.x, d.y, d.w, d.h);
    QWidget* w = nullptr;
    switch (d.kind) {
      case ControlKind::kText: {
        auto* label = new CellText(text, dialog);
        label->setTextFormat(Qt::PlainText);
        label->setAlignment(TextAlignment(d.style));
        if (d.style & kMultiLine) {
          // A text of several lines keeps its width and wraps inside it.
          label->setWordWrap(true);
          r = FitHeight(r, label->heightForWidth(r.width()));
        } else {
          const QString widest = *d.widest ? QString::fromUtf8(d.widest) : text;
          r = FitWidth(r, fm.horizontalAdvance(widest) + 1, d.style);
          texts.emplace_back(label, r);
          r = CentreGlyphs(label, r, font);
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
        QSlider* slider = new Trackbar(vertical ? Qt::Vertical : Qt::Horizontal, dialog);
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
        // A caption breaks into lines only where the template gives it the height of two.
        // Latin words are never broken: a translated caption grows instead.
        if ((d.style & kMultiLine) && d.h >= 16 && !HasLatinLetter(text) &&
            room + fm.horizontalAdvance(text) > r.width()) {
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
          // The group keeps one button checked; a radio button stays auto-exclusive, which is
          // what makes it a radio button to screen readers (and the group decides anyway).
          button->setAutoExclusive(true);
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
        // Enter never clicks a panel button; dialogs with a default button make theirs
        // auto-default below.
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
        combo->setProperty(kTemplateComboProperty, true);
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
        auto* frame = new FrameBox(text, dialog);
        frame->setFocusPolicy(Qt::NoFocus);
        frame->setProperty(kContainerProperty, true);
        frame->setAccessibleName(text);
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
    // A drop-down's template height includes its list; closed, it is one line high, as a
    // one-line edit field's template gives it.
    placed.emplace_back(w, QRect(d.x, d.y, d.w, d.kind == ControlKind::kComboBox ? 14 : d.h));
  }
  // Group boxes are frames drawn behind the controls they enclose, and must not take their
  // clicks.
  for (QGroupBox* frame : frames) frame->lower();
  KeepTextsClear(dialog, texts);

  // A control that grew past the template's edge (a translated caption or a larger font) takes
  // the dialog with it, keeping a margin of the template's usual seven units.
  QSize size(du.X(width), du.Y(height));
  for (const QWidget* w : dialog->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
    if (w->isHidden() || w->isWindow()) continue;
    const QRect r = w->geometry();
    if (r.right() >= size.width()) size.setWidth(r.right() + 1 + du.X(7));
    if (r.bottom() >= size.height()) size.setHeight(r.bottom() + 1 + du.Y(7));
  }

  // The controls a frame encloses (those whose centre lies in it) become its children, in template
  // order (which keeps their stacking), where they were in the window. Frames do not enclose each
  // other.
  std::vector<QRect> frame_boxes;
  for (QGroupBox* frame : frames) {
    const auto it =
        std::find_if(placed.begin(), placed.end(), [&](const auto& p) { return p.first == frame; });
    frame_boxes.push_back(it->second);
  }
  std::vector<int> frame_of(placed.size(), -1);
  for (size_t i = 0; i < placed.size(); ++i) {
    auto& [w, box] = placed[i];
    if (qobject_cast<QGroupBox*>(w)) continue;
    for (size_t f = 0; f < frames.size(); ++f) {
      if (!frame_boxes[f].contains(box.center())) continue;
      const QRect at = w->geometry();
      const bool hidden = w->isHidden();
      w->setParent(frames[f]);
      w->setGeometry(at.translated(-frames[f]->pos()));
      w->setHidden(hidden);
      frame_of[i] = static_cast<int>(f);
      break;
    }
  }

  // In a dialog with a default button, Enter presses the focused button, or the default one
  // where the focus is elsewhere. The panel has none: Enter never clicks a panel button.
  const bool has_default = std::any_of(controls.begin(), controls.end(), [](const ControlDef& d) {
    return d.kind == ControlKind::kDefaultButton;
  });
  if (has_default) {
    for (QPushButton* button : dialog->findChildren<QPushButton*>()) button->setAutoDefault(true);
  }

  // Tab order: the frames and the controls outside them in reading order, and inside each frame
  // its controls in reading order.
  std::vector<QRect> unit_boxes;
  std::vector<std::vector<size_t>> unit_members;
  std::vector<int> unit_of_frame(frames.size(), -1);
  for (size_t i = 0; i < placed.size(); ++i) {
    QWidget* w = placed[i].first;
    if (qobject_cast<QGroupBox*>(w) || !(w->focusPolicy() & Qt::TabFocus)) continue;
    const int f = frame_of[i];
    if (f < 0) {
      unit_boxes.push_back(placed[i].second);
      unit_members.push_back({i});
      continue;
    }
    if (unit_of_frame[f] < 0) {
      unit_of_frame[f] = static_cast<int>(unit_boxes.size());
      unit_boxes.push_back(frame_boxes[f]);
      unit_members.emplace_back();
    }
    unit_members[unit_of_frame[f]].push_back(i);
  }
  QWidget* previous = nullptr;
  for (const size_t u : ReadingOrder(unit_boxes)) {
    std::vector<QRect> boxes;
    for (const size_t i : unit_members[u]) boxes.push_back(placed[i].second);
    for (const size_t k : ReadingOrder(boxes)) {
      QWidget* w = placed[unit_members[u][k]].first;
      if (previous) QWidget::setTabOrder(previous, w);
      previous = w;
    }
  }

  dialog->setFixedSize(size);
  return built;
}

}  // namespace qz3::ui

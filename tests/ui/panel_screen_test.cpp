// The window and every dialog on the screen they open on, in English and in Chinese. The test
// runs once per screen (the offscreen platform's screen comes from the configuration file it is
// started with) and font scale (the fonts' DPI, QT_FONT_DPI, with or without Qt's scaling of
// the whole window; CMakeLists.txt names the runs): each window lies inside the screen's
// available area, every control inside its dialog and its frame, no two controls overlap unless
// they do by design, every text fits its control, and where the panel does not fit, it scrolls.
#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QGuiApplication>
#include <QImage>
#include <QLabel>
#include <QLocale>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyle>
#include <QTest>
#include <algorithm>
#include <memory>
#include <vector>

#include "presets/builtin_presets.h"
#include "presets/preset_store.h"
#include "ui/dialog_template.h"
#include "ui/panel_language.h"
#include "ui_test_support.h"

namespace qz3::uitest {
namespace {

QString Name(const QWidget* w) {
  QString text;
  if (auto* l = qobject_cast<const QLabel*>(w)) text = l->text();
  if (auto* b = qobject_cast<const QAbstractButton*>(w)) text = b->text();
  if (auto* g = qobject_cast<const QGroupBox*>(w)) text = g->title();
  const QString top = w->window() ? w->window()->objectName() : QString();
  return QStringLiteral("%1 %2 '%3'").arg(top, w->objectName(), text);
}

QString Rect(const QRect& r) {
  return QStringLiteral("%1,%2 %3x%4").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height());
}

// How much larger than at 96 DPI the run draws its texts, in the window's own pixels: 1.5 where
// the fonts' DPI is raised and the screen keeps its pixels, 1 where the whole window is scaled.
double TextScale() {
  const QByteArray expected = qgetenv("QZ3_EXPECT_TEXT_SCALE");
  return expected.isEmpty() ? 1.0 : expected.toDouble();
}

// Two overlapping controls that overlap by design.
struct Allowed {
  const QWidget* a;
  const QWidget* b;
  int width;  // at most this much of `a` across, 0 for any overlap
};

// What the checks of one window found; a list of faults, each naming the control.
struct Fit {
  QStringList faults;
  int texts_checked = 0;
};

// The room a check box or a radio button needs for its indicator beside the caption.
int IndicatorWidth(const QAbstractButton* b) {
  const bool radio = b->inherits("QRadioButton");
  return b->style()->pixelMetric(
      radio ? QStyle::PM_ExclusiveIndicatorWidth : QStyle::PM_IndicatorWidth, nullptr, b);
}

// Whether a row of pixels at the top or the bottom edge of `label` has ink on it: a glyph cut off
// there leaves its strokes on the edge row.
bool CutAtEdge(QLabel* label) {
  const QImage image = label->grab().toImage();
  for (const int y : {0, image.height() - 1}) {
    for (int x = 0; x < image.width(); ++x) {
      const QRgb pixel = image.pixel(x, y);
      if (qAlpha(pixel) >= 128 && qGray(pixel) <= 128) return true;
    }
  }
  return false;
}

// Checks every shown control on `area` (the widget the template's controls were built on), whose
// rectangle is `inside`.
void CheckControls(QWidget* area, const std::vector<Allowed>& allowed, Fit& fit) {
  const QRect inside(QPoint(0, 0), area->size());
  // Where a control lies in the area (a frame's controls are the frame's children).
  const auto at = [area](const QWidget* c) {
    return QRect(c->mapTo(area, QPoint(0, 0)), c->size());
  };
  std::vector<QWidget*> shown;
  std::vector<QGroupBox*> frames;
  for (QWidget* child : TemplateWidgets(*area)) {
    if (child->isHidden()) continue;
    if (!inside.contains(at(child))) {
      fit.faults << Name(child) + " outside its dialog " + Rect(at(child));
    }
    if (auto* frame = qobject_cast<QGroupBox*>(child)) {
      frames.push_back(frame);
    } else {
      shown.push_back(child);
    }
  }
  const QFontMetrics fm(area->font());
  // Texts: every glyph inside its control.
  for (QWidget* child : shown) {
    const QRect r = at(child);
    if (auto* l = qobject_cast<QLabel*>(child); l && !l->text().isEmpty()) {
      ++fit.texts_checked;
      if (l->wordWrap()) {
        if (l->heightForWidth(r.width()) > r.height()) fit.faults << Name(child) + " cut below";
        continue;
      }
      if (fm.horizontalAdvance(l->text()) > r.width()) {
        fit.faults << Name(child) + QStringLiteral(" %1 wide for a text of %2")
                                        .arg(r.width())
                                        .arg(fm.horizontalAdvance(l->text()));
      }
      if (fm.tightBoundingRect(l->text()).height() > r.height() || CutAtEdge(l)) {
        fit.faults << Name(child) +
                          QStringLiteral(" cut at the top or the bottom (glyphs %1 high in %2)")
                              .arg(fm.tightBoundingRect(l->text()).height())
                              .arg(r.height());
      }
    } else if (auto* b = qobject_cast<QAbstractButton*>(child); b && !b->text().isEmpty()) {
      ++fit.texts_checked;
      const bool indicator = !b->inherits("QPushButton");
      if (indicator && b->text().contains(QLatin1Char('\n'))) {
        fit.faults << Name(child) + " wraps";
      }
      const int room = indicator ? r.width() - IndicatorWidth(b) : r.width() - 4;
      if (fm.horizontalAdvance(b->text()) > room) {
        fit.faults << Name(child) + QStringLiteral(" has %1 for a text of %2")
                                        .arg(room)
                                        .arg(fm.horizontalAdvance(b->text()));
      }
      if (fm.tightBoundingRect(b->text()).height() > r.height()) {
        fit.faults << Name(child) + " too low for its text";
      }
    }
  }
  // Frames: the title lies within the frame, clear of every control; a control that reaches into
  // a frame lies wholly inside it, below its top edge.
  for (QGroupBox* frame : frames) {
    const QRect title = ui::GroupTitleRect(*frame).translated(frame->pos());
    if (!frame->title().isEmpty()) {
      ++fit.texts_checked;
      if (!frame->geometry().contains(title)) fit.faults << Name(frame) + " title sticks out";
      if (fm.horizontalAdvance(frame->title()) > title.width()) {
        fit.faults << Name(frame) + " title cut";
      }
    }
    const QRect body = frame->geometry().adjusted(0, title.height() / 2, 0, 0);
    for (QWidget* child : shown) {
      const QRect r = at(child);
      if (!frame->geometry().contains(r.center())) continue;
      if (!body.contains(r)) {
        fit.faults << Name(child) + " reaches out of " + Name(frame) + " " + Rect(r) + " in " +
                          Rect(body);
      }
      if (r.intersects(title)) {
        fit.faults << Name(frame) + " title " + Rect(title) + " runs into " + Name(child) + " " +
                          Rect(r);
      }
    }
  }
  // No two controls overlap, but for the ones that do by design. The template lets a few edges
  // touch by a dialog unit (a slider's blank end over its caption); a glyph needs more room than
  // that to collide.
  constexpr int kSliver = 3;
  for (size_t i = 0; i < shown.size(); ++i) {
    for (size_t j = i + 1; j < shown.size(); ++j) {
      const QRect overlap = at(shown[i]).intersected(at(shown[j]));
      if (overlap.isEmpty() || overlap.width() <= kSliver || overlap.height() <= kSliver) continue;
      const bool by_design = std::any_of(allowed.begin(), allowed.end(), [&](const Allowed& a) {
        const bool pair =
            (a.a == shown[i] && a.b == shown[j]) || (a.a == shown[j] && a.b == shown[i]);
        return pair && (a.width == 0 || overlap.width() <= a.width);
      });
      if (!by_design) {
        fit.faults << Name(shown[i]) + " " + Rect(at(shown[i])) + " overlaps " + Name(shown[j]) +
                          " " + Rect(at(shown[j]));
      }
    }
  }
}

// The window `top`, shown, lies with its frame inside the screen's available area.
void CheckOnScreen(QWidget* top, Fit& fit) {
  const QRect available = top->screen()->availableGeometry();
  if (!available.contains(top->frameGeometry())) {
    fit.faults << top->objectName() + " frame " + Rect(top->frameGeometry()) +
                      " outside the available " + Rect(available);
  }
}

QString Faults(const Fit& fit) {
  return fit.faults.join(QLatin1Char('\n'));
}

// The label left of `control` on its row, if any: the caption of a field.
QWidget* CaptionOf(const QWidget* control) {
  QWidget* best = nullptr;
  for (QWidget* w :
       control->parentWidget()->findChildren<QLabel*>(QString(), Qt::FindDirectChildrenOnly)) {
    if (w->x() >= control->x() || w->geometry().bottom() < control->y() ||
        w->y() > control->geometry().bottom()) {
      continue;
    }
    if (!best || w->x() > best->x()) best = w;
  }
  return best;
}

}  // namespace

class PanelScreenTest : public QObject {
  Q_OBJECT

 private:
  PanelHome home_;
  SimBus bus_;
  std::unique_ptr<ui::PanelLanguage> language_;

  void Languages() {
    QTest::addColumn<QString>("locale");
    QTest::newRow("English") << QStringLiteral("en_US");
    QTest::newRow("Chinese") << QStringLiteral("zh_CN");
  }
  bool UseLanguage() {
    QFETCH(QString, locale);
    language_.reset();
    language_ = std::make_unique<ui::PanelLanguage>(QLocale(locale));
    // The build's English translation must be there, or the English rows test Chinese again.
    return language_->chinese() == locale.startsWith(QLatin1String("zh"));
  }

 private slots:
  void initTestCase() {
    const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
    qInfo("available geometry %dx%d, text scale %.2f, 9 pt = %.1f px", available.width(),
          available.height(), TextScale(), ui::DialogUnits::Of(ui::DialogFont()).base_y);
    // The run's text scale reaches the dialogs' fonts.
    QVERIFY(qAbs(ui::DialogUnits::Of(ui::DialogFont()).base_y - 12 * TextScale()) < 0.5);
    QVERIFY(bus_.Plug());
  }
  void cleanup() { language_.reset(); }

  void windowFitsTheScreen_data() { Languages(); }
  void windowFitsTheScreen() {
    QVERIFY(UseLanguage());
    const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
    // With a device, so that every number label shows a value (without one they are blank).
    Panel panel;
    panel.Open(bus_.uri());
    QVERIFY(panel.WaitParams());
    ui::Cr8panelDlg& w = *panel.window;
    w.setObjectName(QStringLiteral("window"));
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    QWidget* page = w.page();
    QScrollArea* scroll = w.scroll_area();
    qInfo("page %dx%d at %.2f pt, window %dx%d", page->width(), page->height(),
          page->font().pointSizeF(), w.width(), w.height());

    const double points = page->font().pointSizeF();
    QVERIFY2(points >= ui::kMinPointSize, qPrintable(QString::number(points)));
    if (TextScale() == 1.0 && available.height() >= 700) {
      // Room for the template's own size: 9 pt, and the 407 units down drawn with a 12-pixel
      // cell (611 pixels), not with the CJK font's line height; across, half an em per unit
      // or the font's somewhat wider Latin letters.
      QCOMPARE(points, ui::kPanelPointSize);
      QVERIFY2(qAbs(page->height() - 611) <= 2 && page->width() >= 603 && page->width() <= 710,
               qPrintable(Rect(page->rect())));
    } else if (available.height() < 700) {
      QVERIFY(points < ui::kPanelPointSize);
    }

    Fit fit;
    CheckOnScreen(&w, fit);
    // The percentage lies over the progress bar; the blank half of the full-width colon of
    // "列表：" lies under the effect list, as in the template.
    QWidget* list = panel.control(ctl::kEffectList);
    QWidget* list_caption = CaptionOf(list);
    QVERIFY(list_caption);
    const int half_colon = QFontMetrics(page->font()).horizontalAdvance(QChar(0xff1a)) / 2;
    CheckControls(page,
                  {{panel.control(ctl::kProgressBar), panel.control(ctl::kProgressText), 0},
                   {list_caption, list, half_colon}},
                  fit);
    QVERIFY2(fit.faults.isEmpty(), qPrintable(Faults(fit)));
    // Most of the window's controls carry a caption or a number.
    QVERIFY2(fit.texts_checked > 80, qPrintable(QString::number(fit.texts_checked)));

    // Where the page and a window frame fit the screen, the window shows the page whole; else it
    // opens as large as the screen allows and scrolls to the rest.
    const QSize room = available.size() - QSize(ui::kFrameReserveWidth, ui::kFrameReserveHeight);
    const bool fits = page->width() <= room.width() && page->height() <= room.height();
    const QRect seen = scroll->viewport()->rect();
    if (fits) {
      QCOMPARE(w.size(), page->size());
      QVERIFY(!scroll->verticalScrollBar()->isVisible());
      QVERIFY(!scroll->horizontalScrollBar()->isVisible());
    } else {
      QCOMPARE(scroll->verticalScrollBar()->isVisible(), page->height() > seen.height());
      QCOMPARE(scroll->horizontalScrollBar()->isVisible(), page->width() > seen.width());
      QVERIFY(scroll->verticalScrollBar()->isVisible() ||
              scroll->horizontalScrollBar()->isVisible());
      // Scrolled to the end, the status line and the battery come into view.
      scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum());
      scroll->horizontalScrollBar()->setValue(scroll->horizontalScrollBar()->maximum());
      for (const int id : {ctl::kStatus, ctl::kBattery}) {
        QWidget* c = panel.control(id);
        const QRect in_view(c->mapTo(scroll->viewport(), QPoint(0, 0)), c->size());
        QVERIFY2(seen.contains(in_view), qPrintable(Name(c) + " " + Rect(in_view)));
      }
    }
  }

  // The window is not of fixed size: made smaller than the page, it scrolls both ways, and it
  // comes back to the whole page.
  void windowResizesAndScrolls() {
    Panel panel;
    panel.Open(bus_.uri());
    ui::Cr8panelDlg& w = *panel.window;
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    const QSize page = w.page()->size();
    QVERIFY(w.minimumSize() != w.maximumSize());
    QVERIFY(w.minimumSizeHint().width() < page.width() / 2);
    QVERIFY(w.minimumSizeHint().height() < page.height() / 2);
    w.resize(page / 2);
    QZ3_TRY_VERIFY(w.scroll_area()->verticalScrollBar()->isVisible() &&
                       w.scroll_area()->horizontalScrollBar()->isVisible(),
                   kTryTimeoutMs);
    // The far corner of the page can be scrolled into view.
    QScrollBar* down = w.scroll_area()->verticalScrollBar();
    QScrollBar* across = w.scroll_area()->horizontalScrollBar();
    down->setValue(down->maximum());
    across->setValue(across->maximum());
    const QPoint corner =
        w.page()->mapTo(w.scroll_area()->viewport(), QPoint(page.width() - 1, page.height() - 1));
    QVERIFY(w.scroll_area()->viewport()->rect().contains(corner));
    const QRect available = w.screen()->availableGeometry();
    if (page.width() + ui::kFrameReserveWidth <= available.width() &&
        page.height() + ui::kFrameReserveHeight <= available.height()) {
      w.resize(page);
      QZ3_TRY_VERIFY(!down->isVisible() && !across->isVisible(), kTryTimeoutMs);
    }
  }

  void dialogsFitTheScreen_data() {
    QTest::addColumn<QString>("locale");
    QTest::addColumn<QString>("dialog");
    for (const char* dialog : {"about", "about without device", "name", "replace", "pad"}) {
      for (const auto& [language, locale] : {std::pair{"English", "en_US"}, {"Chinese", "zh_CN"}}) {
        QTest::addRow("%s %s", dialog, language)
            << QString::fromLatin1(locale) << QString::fromLatin1(dialog);
      }
    }
  }
  void dialogsFitTheScreen() {
    QVERIFY(UseLanguage());
    QFETCH(QString, dialog);
    Panel panel;
    panel.Open(bus_.uri());
    QWidget* owner = panel.window.get();
    std::unique_ptr<QDialog> d;
    if (dialog == QLatin1String("about")) {
      // Identity texts as long as a device gives them.
      d = std::make_unique<ui::CAboutDlg>(
          ui::AboutTexts{QStringLiteral("Orbel QZ3 Streaming Card"), QStringLiteral("QZ3-PRO-2024"),
                         QStringLiteral("V1.0.25-build1234"), QStringLiteral("HW-REV-C-01"),
                         QStringLiteral("QZ3A1B2C3D4E5F60718"),
                         ui::Shown("qz3::ui", "在线更新服务未配置，不检查新版本")},
          owner);
    } else if (dialog == QLatin1String("about without device")) {
      d = std::make_unique<ui::CAboutDlg>(ui::AboutTexts{}, owner);
    } else if (dialog == QLatin1String("name")) {
      d = std::make_unique<ui::NameInput>(owner);
    } else if (dialog == QLatin1String("replace")) {
      d = std::make_unique<ui::CParaReplace>(presets::BuiltinPresets(), owner);
    } else {
      d = std::make_unique<ui::CTeXiaoEdit>(6, 3, nullptr, owner);
    }
    d->setObjectName(dialog);
    d->show();
    QVERIFY(QTest::qWaitForWindowExposed(d.get()));
    qInfo("%s: %dx%d", qPrintable(dialog), d->width(), d->height());

    Fit fit;
    CheckOnScreen(d.get(), fit);
    CheckControls(d.get(), {}, fit);
    QVERIFY2(fit.faults.isEmpty(), qPrintable(Faults(fit)));
    QVERIFY(fit.texts_checked >= 3);

    if (dialog.startsWith(QLatin1String("about"))) {
      // Each caption of the identity rows ends at least a space before its value.
      const int space = d->fontMetrics().horizontalAdvance(QLatin1Char(' '));
      for (const int id : {ctl::about::kName, ctl::about::kModel, ctl::about::kFirmwareVersion,
                           ctl::about::kHardwareVersion, ctl::about::kSerialNumber}) {
        QWidget* value = d->findChild<QLabel*>(ui::ControlName(id));
        QWidget* caption = CaptionOf(value);
        QVERIFY2(caption, qPrintable(Name(value)));
        const auto* text = static_cast<QLabel*>(caption);
        const int ink_end = (text->alignment() & Qt::AlignRight)
                                ? caption->geometry().right() + 1
                                : caption->x() + d->fontMetrics().horizontalAdvance(text->text());
        QVERIFY2(ink_end + space <= value->x(), qPrintable(Name(caption) + " / " + Name(value)));
      }
    }
  }

  // The message boxes the panel shows, with its own texts: the short one is the narrowest box,
  // whose title has least room in a title bar.
  void messageBoxesFitTheScreen_data() {
    QTest::addColumn<QString>("locale");
    QTest::addColumn<int>("message");
    for (const auto& [language, locale] : {std::pair{"English", "en_US"}, {"Chinese", "zh_CN"}}) {
      QTest::addRow("short %s", language) << QString::fromLatin1(locale) << 0;
      QTest::addRow("long %s", language) << QString::fromLatin1(locale) << 1;
      QTest::addRow("name rule %s", language) << QString::fromLatin1(locale) << 2;
    }
  }
  void messageBoxesFitTheScreen() {
    QVERIFY(UseLanguage());
    QFETCH(int, message);
    const std::pair<std::string_view, std::string_view> texts[] = {
        {presets::kApplyMismatchCaption, presets::kApplyMismatchText},
        {presets::kTableFullCaption, presets::kTableFullText},
        {presets::kNameRuleCaption, presets::kNameRuleText},
    };
    const auto& [caption, text] = texts[message];
    QMessageBox box(QMessageBox::NoIcon, ui::Shown("qz3::presets", caption),
                    ui::Shown("qz3::presets", text), QMessageBox::Ok);
    ui::SetUpMessageBox(box);
    box.show();
    QVERIFY(QTest::qWaitForWindowExposed(&box));

    Fit fit;
    CheckOnScreen(&box, fit);
    QVERIFY2(fit.faults.isEmpty(), qPrintable(Faults(fit)));
    // The text is shown whole.
    auto* label = box.findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
    QVERIFY(label);
    QVERIFY(QRect(QPoint(0, 0), box.size()).contains(label->geometry()));
    QVERIFY2(label->heightForWidth(label->width()) <= label->height() ||
                 label->fontMetrics().horizontalAdvance(label->text()) <= label->width(),
             qPrintable(label->text()));
    // A title bar has room for the title beside its icon and three buttons (close, minimise,
    // maximise), each a square of 32 pixels at 96 DPI, with 8 pixels between them, in a bold
    // title font a fifth larger than the text's.
    QFont title_font = box.font();
    title_font.setBold(true);
    title_font.setPointSizeF(title_font.pointSizeF() * 1.2);
    const QFontMetrics title_fm(title_font);
    const int button = qRound(32 * box.screen()->logicalDotsPerInchX() / 96);
    qInfo("box %d wide, title %d", box.width(), title_fm.horizontalAdvance(box.windowTitle()));
    QVERIFY2(
        box.width() >= title_fm.horizontalAdvance(box.windowTitle()) + 4 * button + 5 * 8,
        qPrintable(QStringLiteral("%1 wide for '%2'").arg(box.width()).arg(box.windowTitle())));
  }
};

}  // namespace qz3::uitest

QTEST_MAIN(qz3::uitest::PanelScreenTest)
#include "panel_screen_test.moc"

// The window on the screen it opens on, run once per screen (the offscreen platform's screen
// comes from the configuration file the test is started with): it lies wholly inside the
// screen's available area, every control inside it, its font never below 8 pt, and every
// caption within its control.
#include <QAbstractButton>
#include <QCheckBox>
#include <QGuiApplication>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QStyle>
#include <QTest>

#include "ui/dialog_template.h"
#include "ui_test_support.h"

namespace qz3::uitest {

class PanelScreenTest : public QObject {
  Q_OBJECT

 private:
  PanelHome home_;
  SimBus bus_;

  static QString Name(const QWidget* w) {
    QString text;
    if (auto* l = qobject_cast<const QLabel*>(w)) text = l->text();
    if (auto* b = qobject_cast<const QAbstractButton*>(w)) text = b->text();
    return QStringLiteral("%1 '%2'").arg(w->objectName(), text);
  }

 private slots:
  void windowFitsTheScreen() {
    const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
    qInfo("available geometry %dx%d", available.width(), available.height());
    // With a device, so that every number label shows a value (without one they are blank).
    QVERIFY(bus_.Plug());
    Panel panel;
    panel.Open(bus_.uri());
    QVERIFY(panel.WaitParams());
    ui::Cr8panelDlg& w = *panel.window;
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));

    const double points = w.font().pointSizeF();
    QVERIFY2(points >= ui::kMinPointSize, qPrintable(QString::number(points)));
    QVERIFY2(available.contains(w.frameGeometry()),
             qPrintable(QStringLiteral("frame %1,%2 %3x%4")
                            .arg(w.frameGeometry().x())
                            .arg(w.frameGeometry().y())
                            .arg(w.frameGeometry().width())
                            .arg(w.frameGeometry().height())));
    if (available.height() >= 700) {
      // Room for the template's own size: 9 pt, and the 407 units down drawn with a 12-pixel
      // cell (611 pixels), not with the CJK font's line height; across, half an em per unit
      // or the font's somewhat wider Latin letters.
      QCOMPARE(points, ui::kPanelPointSize);
      QVERIFY2(qAbs(w.height() - 611) <= 2 && w.width() >= 603 && w.width() <= 710,
               qPrintable(QStringLiteral("%1x%2").arg(w.width()).arg(w.height())));
    } else {
      QVERIFY(points < ui::kPanelPointSize);
    }

    const QRect inside(QPoint(0, 0), w.size());
    const QFontMetrics fm(w.font());
    int checked = 0;
    for (QWidget* child : TemplateWidgets(w)) {
      if (child->isHidden()) continue;
      const QRect r = InWindow(child);
      QVERIFY2(inside.contains(r), qPrintable(Name(child)));
      QVERIFY2(available.contains(QRect(child->mapToGlobal(QPoint(0, 0)), r.size())),
               qPrintable(Name(child)));
      // Captions: every glyph of a one-line text inside its control.
      if (auto* l = qobject_cast<QLabel*>(child); l && !l->wordWrap() && !l->text().isEmpty()) {
        ++checked;
        QVERIFY2(fm.horizontalAdvance(l->text()) <= r.width(), qPrintable(Name(child)));
        // A glyph cut off at the top or the bottom leaves its strokes on the edge row.
        const QImage image = l->grab().toImage();
        for (const int y : {0, image.height() - 1}) {
          for (int x = 0; x < image.width(); ++x) {
            const QRgb pixel = image.pixel(x, y);
            QVERIFY2(qAlpha(pixel) < 128 || qGray(pixel) > 128,
                     qPrintable(Name(child) + QStringLiteral(" cut at row %1").arg(y)));
          }
        }
      } else if (auto* b = qobject_cast<QAbstractButton*>(child);
                 b && !b->inherits("QPushButton") && !b->text().contains(QLatin1Char('\n'))) {
        // Check boxes and radio buttons centre their text beside the indicator.
        ++checked;
        const bool radio = child->inherits("QRadioButton");
        const int room = child->style()->pixelMetric(
            radio ? QStyle::PM_ExclusiveIndicatorWidth : QStyle::PM_IndicatorWidth, nullptr, child);
        QVERIFY2(room + fm.horizontalAdvance(b->text()) <= r.width(), qPrintable(Name(child)));
        QVERIFY2(fm.tightBoundingRect(b->text()).height() <= r.height(), qPrintable(Name(child)));
      }
    }
    // Most of the window's controls carry a caption or a number.
    QVERIFY2(checked > 70, qPrintable(QString::number(checked)));
  }
};

}  // namespace qz3::uitest

QTEST_MAIN(qz3::uitest::PanelScreenTest)
#include "panel_screen_test.moc"

// The window on its own: its state without a device, its layout, the keys it ignores, the tray
// and the about box.
#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QStyle>
#include <QStyleFactory>
#include <QStyleOptionSlider>
#include <QSystemTrayIcon>
#include <QTest>
#include <functional>
#include <memory>

#include "model/value_rules.h"
#include "ui/dialog_template.h"
#include "ui_test_support.h"

namespace qz3::uitest {

class PanelWindowTest : public QObject {
  Q_OBJECT

 private:
  PanelHome home_;  // no para.bin: the effect list holds the built-in presets only
  SimBus bus_;      // stays empty: the window finds no device on it

  void OpenWithoutDevice(Panel& panel) { panel.Open(bus_.uri()); }

  static QString Describe(const QWidget* w) {
    QString text;
    if (auto* l = qobject_cast<const QLabel*>(w)) text = l->text();
    if (auto* b = qobject_cast<const QAbstractButton*>(w)) text = b->text();
    return QStringLiteral("%1 '%2'").arg(w->objectName(), text);
  }

 private slots:
  void startsWithoutDevice() {
    Panel panel;
    OpenWithoutDevice(panel);

    QCOMPARE(panel.window->windowTitle(), QString::fromUtf8("Vantri面板-Velmar"));
    QCOMPARE(panel.text(ctl::kStatus), QString::fromUtf8("没有找到Velmar声卡"));
    QCOMPARE(panel.text(ctl::kBattery), QString());
    QCOMPARE(panel.text(ctl::kUpdateButton), QString::fromUtf8("无新版本"));
    QVERIFY(!panel.enabled(ctl::kUpdateButton));
    QCOMPARE(panel.text(ctl::kProgressText), QStringLiteral("0%"));
    QCOMPARE(qobject_cast<QProgressBar*>(panel.control(ctl::kProgressBar))->value(), 0);
    // Without a device the engine timer does not run.
    QVERIFY(!panel.window->loop().timer_active());

    for (const int id : model::DeviceControls()) {
      QVERIFY2(!panel.enabled(id), qPrintable(QStringLiteral("control %1 is enabled").arg(id)));
    }
    // No label shows a value: no device holds the sliders' start positions.
    const int labels[] = {
        ctl::kMonitorVolumeLabel, ctl::kMicVolumeLabel,   ctl::kMusicVolumeLabel,
        ctl::kLiveVolumeLabel,    ctl::kEqGain0Label,     ctl::kEqGain1Label,
        ctl::kEqGain2Label,       ctl::kEqGain3Label,     ctl::kEqGain4Label,
        ctl::kEqGain5Label,       ctl::kEqGain6Label,     ctl::kReverbVolumeLabel,
        ctl::kReverbWetLabel,     ctl::kReverbTypeLabel,  ctl::kReverbDelayLabel,
        ctl::kHpfCutoffLabel,     ctl::kLpfCutoffLabel,   ctl::kEffectToneLabel,
        ctl::kToneCentLabel,      ctl::kEffectPitchLabel, ctl::kDodgeThresholdLabel,
        ctl::kDodgeSpeedLabel,    ctl::kDodgeLevelLabel,  ctl::kPowerOffTimeLabel,
        ctl::kDenoiseRangeLabel,  ctl::kNoiseFloorLabel,  ctl::kHostEffectVolumeLabel};
    for (const int id : labels) {
      QVERIFY2(panel.text(id).isEmpty(),
               qPrintable(QStringLiteral("label %1 shows %2").arg(id).arg(panel.text(id))));
    }
    for (const model::SliderRule& rule : model::SliderRules()) {
      QCOMPARE(panel.slider(rule.slider)->value(), panel.slider(rule.slider)->minimum());
    }
    for (const int id :
         {ctl::kDodgeSwitch, ctl::kStereoMix, ctl::kAutoPowerOff, ctl::kPromptTone, ctl::kEqSwitch,
          ctl::kChargeSwitch, ctl::kEarReturn, ctl::kAccompany, ctl::kDenoiseSwitch}) {
      QVERIFY(!panel.checked(id));
    }
    for (const int id :
         {ctl::kAccompanyMainland, ctl::kAccompanyHongKong, ctl::kEffectOff, ctl::kEffectTune,
          ctl::kEffectVoice, ctl::kMicAuto, ctl::kMicTop, ctl::kMicFront}) {
      QVERIFY(!panel.checked(id));
    }
    QCOMPARE(panel.text(ctl::kAccompany), QString::fromUtf8("港标"));
    // Nothing reached a device, and nothing was traced as sent.
    QVERIFY(panel.trace.text().find("ControlTo") == std::string::npos);
  }

  void layoutKeepsControlsApart() {
    Panel panel;
    OpenWithoutDevice(panel);
    ui::Cr8panelDlg& w = *panel.window;
    QVERIFY(!(w.windowFlags() & Qt::WindowMinimizeButtonHint));
    QVERIFY(w.windowFlags() & Qt::WindowCloseButtonHint);
    // Resizable: the controls lie on a page that the window scrolls.
    QVERIFY(w.minimumSize() != w.maximumSize());
    for (const int id :
         {ctl::kChargeSwitch, ctl::kAccompanyMainland, ctl::kAccompanyHongKong, ctl::kDefaults})
      QVERIFY(panel.control(id)->isHidden());

    // Every shown control lies inside the window and overlaps no other one; the percentage
    // label lies over the progress bar on purpose. Captions without ids are checked too.
    std::vector<QWidget*> shown;
    for (QWidget* child : TemplateWidgets(*w.page())) {
      if (child->isHidden() || child->inherits("QGroupBox")) continue;
      shown.push_back(child);
    }
    // 136 controls, less 13 group boxes and 4 hidden ones.
    QCOMPARE(shown.size(), size_t{119});
    const QRect inside(QPoint(0, 0), w.page()->size());
    constexpr int kSliver = 3;
    const QString percent_over_bar =
        ui::ControlName(ctl::kProgressBar) + " ''/" + ui::ControlName(ctl::kProgressText) + " '0%'";
    const QString colon_under_list = " '列表：'/" + ui::ControlName(ctl::kEffectList) + " ''";
    const auto in_page = [&](const QWidget* c) {
      return QRect(c->mapTo(w.page(), QPoint(0, 0)), c->size());
    };
    for (size_t i = 0; i < shown.size(); ++i) {
      const QRect a = in_page(shown[i]);
      QVERIFY2(inside.contains(a), qPrintable(shown[i]->objectName()));
      for (size_t j = i + 1; j < shown.size(); ++j) {
        const QString pair = Describe(shown[i]) + "/" + Describe(shown[j]);
        // The percentage label lies over the progress bar on purpose; the blank half of the
        // full-width colon of "列表：" lies under the effect list, as in the template.
        if (pair == percent_over_bar || pair == colon_under_list) continue;
        // The template itself lets a few edges touch by one dialog unit (a slider's blank end
        // over its caption); a glyph needs more room than that to collide.
        const QRect overlap = a.intersected(in_page(shown[j]));
        QVERIFY2(overlap.width() <= kSliver || overlap.height() <= kSliver,
                 qPrintable(Describe(shown[i]) + " overlaps " + Describe(shown[j])));
      }
    }
  }

  void closeHidesToTrayAndAClickRestores() {
    Panel panel;
    OpenWithoutDevice(panel);
    ui::Cr8panelDlg& w = *panel.window;
    QSignalSpy ended(&w, &ui::Cr8panelDlg::ended);
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));

    w.close();
    QVERIFY(w.isHidden());
    QVERIFY(w.tray_icon()->isVisible());
    QCOMPARE(w.tray_icon()->toolTip(), QString::fromUtf8("Vantri面板\n没有找到Velmar声卡"));
    QCOMPARE(ended.count(), 0);
    // Its menu: "显示窗口" above the about item, the autostart entry, and "关闭".
    QStringList items;
    QList<QAction*> actions;
    for (QAction* a : w.tray_icon()->contextMenu()->actions()) {
      if (a->isSeparator()) continue;
      items << a->text();
      actions << a;
    }
    QCOMPARE(items,
             QStringList({QString::fromUtf8("显示窗口"), QString::fromUtf8("关于 qz3-panel(&A)..."),
                          QString::fromUtf8("开机自动启动"), QString::fromUtf8("关闭")}));

    // A single click (all a StatusNotifierItem tray reports), a double click, and the menu's
    // "显示窗口" each bring the window back and take the icon away; other activations do not.
    const std::function<void()> restores[] = {
        [&] { emit w.tray_icon()->activated(QSystemTrayIcon::Trigger); },
        [&] { emit w.tray_icon()->activated(QSystemTrayIcon::DoubleClick); },
        [&] { actions[0]->trigger(); },
    };
    for (const auto& restore : restores) {
      emit w.tray_icon()->activated(QSystemTrayIcon::Context);
      emit w.tray_icon()->activated(QSystemTrayIcon::MiddleClick);
      QVERIFY(w.isHidden());
      restore();
      QVERIFY(w.isVisible());
      QVERIFY(!w.tray_icon()->isVisible());
      w.close();
      QVERIFY(w.isHidden());
      QVERIFY(w.tray_icon()->isVisible());
    }

    // A second start brings the window back without taking the tray icon away.
    w.BringToFront();
    QVERIFY(w.isVisible());
    QVERIFY(w.tray_icon()->isVisible());

    // Minimising hides to the tray as closing does.
    emit w.tray_icon()->activated(QSystemTrayIcon::DoubleClick);
    w.showMinimized();
    QZ3_TRY_VERIFY(w.isHidden(), kTryTimeoutMs);
    QVERIFY(w.tray_icon()->isVisible());
    QVERIFY(!(w.windowState() & Qt::WindowMinimized));

    actions[3]->trigger();
    QCOMPARE(ended.count(), 1);
    QVERIFY(w.isHidden());
    QVERIFY(!w.tray_icon()->isVisible());
  }

  void closeMinimisesWithoutTray() {
    Panel panel;
    panel.tray = false;
    OpenWithoutDevice(panel);
    ui::Cr8panelDlg& w = *panel.window;
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    w.close();
    QVERIFY(w.isVisible());
    QVERIFY(w.windowState() & Qt::WindowMinimized);
    QVERIFY(!w.tray_icon()->isVisible());
    w.BringToFront();
    QVERIFY(!(w.windowState() & Qt::WindowMinimized));
  }

  // A fader reads as a level on every style: nothing of the fill colour above its thumb, and
  // on a style that fills the groove, the fill below it, from the bottom up.
  void fadersFillFromTheBottom_data() {
    QTest::addColumn<QString>("style");
    QTest::addColumn<int>("position");  // 0 is the top: the highest value
    for (const QString& style : QStyleFactory::keys()) {
      for (const int position : {0, 4, 12}) {
        QTest::addRow("%s at %d", qPrintable(style), position) << style << position;
      }
    }
  }

  void fadersFillFromTheBottom() {
    QFETCH(QString, style);
    QFETCH(int, position);
    // Outlives the window that uses it.
    const std::unique_ptr<QStyle> look(QStyleFactory::create(style));
    Panel panel;
    OpenWithoutDevice(panel);
    QSlider* fader = panel.slider(ctl::kMonitorVolume);  // 监听, 0..16
    fader->setStyle(look.get());
    fader->setEnabled(true);
    QPalette palette = fader->palette();
    palette.setColor(QPalette::Highlight, QColor(255, 0, 0));
    fader->setPalette(palette);
    fader->setValue(position);
    ui::SetSliderBlank(fader, false);  // as a device's value shows it

    QStyleOptionSlider opt;
    opt.initFrom(fader);
    opt.orientation = Qt::Vertical;
    opt.minimum = fader->minimum();
    opt.maximum = fader->maximum();
    opt.sliderPosition = opt.sliderValue = fader->value();
    opt.upsideDown = !fader->invertedAppearance();
    opt.subControls = QStyle::SC_SliderGroove | QStyle::SC_SliderHandle;
    const QRect thumb =
        look->subControlRect(QStyle::CC_Slider, &opt, QStyle::SC_SliderHandle, fader);
    const QImage image = fader->grab().toImage();
    int above = 0;
    int below = 0;
    for (int y = 0; y < image.height(); ++y) {
      for (int x = 0; x < image.width(); ++x) {
        const QColor c = image.pixelColor(x, y);
        if (c.red() < 150 || c.red() < 2 * c.green() || c.red() < 2 * c.blue()) continue;
        if (y < thumb.top()) ++above;
        if (y > thumb.bottom()) ++below;
      }
    }
    QCOMPARE(above, 0);
    // The thumb sits where the position says: at the top for 0, lower for larger positions.
    QVERIFY(thumb.top() <= fader->height() * position / 16 + 2);
    if (style.compare(QStringLiteral("Fusion"), Qt::CaseInsensitive) == 0) {
      QVERIFY2(below > 3 * (fader->height() - thumb.bottom()), qPrintable(QString::number(below)));
    }
  }

  void aboutBoxWithoutDevice() {
    Panel panel;
    OpenWithoutDevice(panel);
    panel.window->show();
    panel.window->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(panel.window.get()));
    QTest::keyClick(panel.window.get(), Qt::Key_F1);
    panel.window->about_action()->trigger();
    QCOMPARE(panel.prompter.abouts.size(), size_t{2});
    const auto& about = panel.prompter.abouts.back();
    QCOMPARE(about.caption, QString::fromUtf8("关于Vantri面板"));
    QCOMPARE(about.values.size(), size_t{6});
    for (const auto& [id, text] : about.values) QCOMPARE(text, QString());
  }

  // In a dark theme every text of the window takes its colour from the palette, none is set
  // by hand: the progress text over the bar is light on the bar's dark ground.
  void darkThemeIsReadable() {
    struct PaletteGuard {
      QPalette saved = QApplication::palette();
      ~PaletteGuard() { QApplication::setPalette(saved); }
    } guard;
    QPalette dark;
    for (const auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
      dark.setColor(group, QPalette::Window, QColor(0x2b, 0x2b, 0x2b));
      dark.setColor(group, QPalette::Base, QColor(0x1e, 0x1e, 0x1e));
      dark.setColor(group, QPalette::Button, QColor(0x35, 0x35, 0x35));
      dark.setColor(group, QPalette::WindowText, QColor(0xe0, 0xe0, 0xe0));
      dark.setColor(group, QPalette::Text, QColor(0xf0, 0xf0, 0xf0));
      dark.setColor(group, QPalette::ButtonText, QColor(0xe8, 0xe8, 0xe8));
      dark.setColor(group, QPalette::Highlight, QColor(0x3d, 0x7a, 0xd6));
      dark.setColor(group, QPalette::HighlightedText, QColor(0xff, 0xff, 0xff));
    }
    QApplication::setPalette(dark);
    Panel panel;
    OpenWithoutDevice(panel);
    for (const QWidget* w : panel.window->findChildren<QWidget*>()) {
      const QPalette::ColorRole role = w->foregroundRole();
      QVERIFY2(w->palette().color(role) == dark.color(role), qPrintable(Describe(w)));
    }
    const QWidget* text = panel.control(ctl::kProgressText);
    const QColor ink = text->palette().color(text->foregroundRole());
    const QColor ground = panel.control(ctl::kProgressBar)->palette().color(QPalette::Base);
    QVERIFY2(ink.lightness() - ground.lightness() > 128,
             qPrintable(QStringLiteral("%1 on %2").arg(ink.name(), ground.name())));
  }

  // The accompaniment check box keeps its caption when clicked either way; its check mark
  // and the device's byte tell the standard.
  void accompanimentKeepsItsCaption() {
    SimBus bus;
    QVERIFY(bus.Plug());
    Panel panel;
    panel.Open(bus.uri());
    QVERIFY(panel.WaitParams());
    QAbstractButton* box = panel.button(ctl::kAccompany);
    const QString caption = box->text();
    QVERIFY(!caption.isEmpty());
    const bool first = box->isChecked();
    for (const bool checked : {!first, first}) {
      box->click();
      QCOMPARE(box->isChecked(), checked);
      QCOMPARE(box->text(), caption);
      QZ3_TRY_COMPARE(int(bus.advanced()[protocol::advanced::accompany]), int(checked),
                      kTryTimeoutMs);
    }
  }
};

}  // namespace qz3::uitest

QTEST_MAIN(qz3::uitest::PanelWindowTest)
#include "panel_window_test.moc"

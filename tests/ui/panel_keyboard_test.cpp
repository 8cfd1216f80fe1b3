// The window by keyboard alone, and as the accessibility interface presents it: Tab reaches
// the controls frame by frame in reading order, the arrow, Page and Home/End keys move a slider
// the way its number goes (and the device follows), the arrows choose a radio button, and Enter
// presses the default button of each dialog. Sliders report the number the window shows.
#include <QAccessible>
#include <QAccessibleValueInterface>
#include <QApplication>
#include <QComboBox>
#include <QGroupBox>
#include <QLineEdit>
#include <QMetaEnum>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QSlider>
#include <QTest>
#include <vector>

#include "model/value_rules.h"
#include "presets/builtin_presets.h"
#include "ui/dialog_template.h"
#include "ui/panel_language.h"
#include "ui_test_support.h"

namespace qz3::uitest {
namespace {

namespace adv = protocol::advanced;
namespace set = protocol::setting;
namespace tex = protocol::texiao;

constexpr std::array kMicButtons = {ctl::kMicAuto, ctl::kMicTop, ctl::kMicFront};

using Ids = std::vector<int>;

// The panel's focusable controls in reading order, frame by frame: the frames in rows from the
// top, each row left to right, and inside each frame its controls likewise.
const std::vector<Ids>& ReadingOrderByFrame() {
  static const std::vector<Ids> frames = {
      {ctl::kQuickPreset0, ctl::kQuickPreset1, ctl::kQuickPreset2, ctl::kQuickPreset3,
       ctl::kQuickPreset4, ctl::kQuickPreset5},
      {ctl::kMicAuto, ctl::kMicTop, ctl::kMicFront},
      {ctl::kPromptTone, ctl::kDodgeSwitch, ctl::kStereoMix, ctl::kEarReturn, ctl::kAccompany},
      {ctl::kSavePreset, ctl::kDeletePreset, ctl::kEffectList, ctl::kApplyPreset},
      {ctl::kMonitorVolume, ctl::kMicVolume, ctl::kMusicVolume, ctl::kLiveVolume},
      {ctl::kEqSwitch, ctl::kEqGain0, ctl::kEqGain1, ctl::kEqGain2, ctl::kEqGain3, ctl::kEqGain4,
       ctl::kEqGain5, ctl::kEqGain6},
      {ctl::kDodgeThreshold, ctl::kDodgeSpeed, ctl::kDodgeLevel},
      {ctl::kPowerOffTime, ctl::kAutoPowerOff},
      {ctl::kReverbVolume, ctl::kReverbWet, ctl::kReverbType, ctl::kReverbDelay, ctl::kHpfCutoff,
       ctl::kLpfCutoff},
      {ctl::kEffectOff, ctl::kEffectTune, ctl::kEffectVoice, ctl::kEffectTone, ctl::kToneCent,
       ctl::kEffectPitch},
      {ctl::kPad1, ctl::kPad2, ctl::kPad4, ctl::kPad3, ctl::kPad5, ctl::kPad6,
       ctl::kHostEffectVolume},
      {ctl::kDenoiseSwitch, ctl::kDenoiseRange, ctl::kNoiseFloor},
      {ctl::kUpdateButton},
  };
  return frames;
}

// The control of the panel that `w` is, or is part of (a drop-down's edit field); 0 for none.
int ControlIdOf(const ui::Cr8panelDlg& window, const QWidget* w) {
  for (; w && w != &window; w = w->parentWidget()) {
    for (const Ids& frame : ReadingOrderByFrame()) {
      for (const int id : frame) {
        if (window.control(id) == w) return id;
      }
    }
  }
  return 0;
}

QWidget* Focused() {
  return QApplication::focusWidget();
}

// Presses Tab until `id` has the focus; false when a whole round of the window never reaches it.
bool TabTo(const ui::Cr8panelDlg& window, int id) {
  for (int presses = 0; presses < 200; ++presses) {
    if (ControlIdOf(window, Focused()) == id) return true;
    QTest::keyClick(Focused(), Qt::Key_Tab);
  }
  return false;
}

int ShownNumber(const Panel& panel, int slider_id) {
  const model::SliderRule* rule = model::SliderRuleOf(slider_id);
  bool ok = false;
  const int n = panel.text(rule->label).toInt(&ok);
  return ok ? n : INT32_MIN;
}

}  // namespace

class PanelKeyboardTest : public QObject {
  Q_OBJECT

  // A window with the simulated device's values, shown and active, so that keys reach it.
  static bool OpenShown(SimBus& bus, Panel& panel) {
    if (!bus.Plug()) return false;
    panel.Open(bus.uri());
    if (!panel.WaitParams()) return false;
    panel.window->show();
    panel.window->activateWindow();
    return QTest::qWaitForWindowActive(panel.window.get());
  }

 private slots:
  // Tab from the first control goes through every enabled control once, in reading order, and
  // leaves a frame only when all of its controls have had the focus. Of a group of radio
  // buttons, Tab stops at the chosen one (the arrows choose among them).
  void tabFollowsTheReadingOrderFrameByFrame() {
    SimBus bus;
    Panel panel;
    QVERIFY(OpenShown(bus, panel));
    ui::Cr8panelDlg& w = *panel.window;
    Ids expected;
    for (const Ids& frame : ReadingOrderByFrame()) {
      for (const int id : frame) {
        const auto* radio = qobject_cast<const QRadioButton*>(w.control(id));
        if (w.control(id)->isEnabled() && (!radio || radio->isChecked())) expected.push_back(id);
      }
    }
    QVERIFY(expected.size() > 40);
    QVERIFY(TabTo(w, expected.front()));
    Ids visited;
    std::vector<const QWidget*> frames;  // the frames in the order Tab enters them
    for (size_t i = 0; i < expected.size(); ++i) {
      const int id = ControlIdOf(w, Focused());
      QVERIFY2(id != 0, qPrintable(Focused() ? Focused()->objectName() : QStringLiteral("none")));
      visited.push_back(id);
      const QWidget* frame = w.control(id)->parentWidget();
      QVERIFY2(qobject_cast<const QGroupBox*>(frame), qPrintable(ui::ControlName(id)));
      if (frames.empty() || frames.back() != frame) {
        QVERIFY2(std::find(frames.begin(), frames.end(), frame) == frames.end(),
                 qPrintable(ui::ControlName(id) + " re-enters its frame"));
        frames.push_back(frame);
      }
      QTest::keyClick(Focused(), Qt::Key_Tab);
    }
    QCOMPARE(visited, expected);
    // And round again to the first.
    QCOMPARE(ControlIdOf(w, Focused()), expected.front());
  }

  // In a window smaller than its page, Tab scrolls each control it reaches into view.
  void tabScrollsTheFocusedControlIntoView() {
    SimBus bus;
    Panel panel;
    QVERIFY(OpenShown(bus, panel));
    ui::Cr8panelDlg& w = *panel.window;
    w.resize(w.page()->size() / 2);
    QScrollArea* scroll = w.scroll_area();
    QZ3_TRY_VERIFY(scroll->verticalScrollBar()->isVisible(), kTryTimeoutMs);
    std::vector<QWidget*> reached;
    int scrolled_down = 0;
    int scrolled_across = 0;
    while (std::find(reached.begin(), reached.end(), Focused()) == reached.end()) {
      QVERIFY(Focused() && reached.size() < 200);
      reached.push_back(Focused());
      QTest::keyClick(Focused(), Qt::Key_Tab);
      const QRect in_view(Focused()->mapTo(scroll->viewport(), QPoint(0, 0)), Focused()->size());
      QVERIFY2(scroll->viewport()->rect().intersects(in_view), qPrintable(Focused()->objectName()));
      scrolled_down = std::max(scrolled_down, scroll->verticalScrollBar()->value());
      scrolled_across = std::max(scrolled_across, scroll->horizontalScrollBar()->value());
    }
    // The round reached the far half of the page both ways.
    QVERIFY(reached.size() > 40);
    QVERIFY(scrolled_down > 0);
    QVERIFY(scrolled_across > 0);
  }

  // Each key moves the slider the way its number goes, the number beside it and the value the
  // accessibility interface reports agree, and the device gets the new value. A fader, a fader
  // whose number has an offset, and a horizontal slider.
  void keysMoveASliderTheWayItsNumberGoes_data() {
    QTest::addColumn<int>("slider");
    QTest::addColumn<int>("field");
    QTest::addColumn<bool>("advanced");
    QTest::addColumn<int>("offset");
    QTest::newRow("monitor volume") << ctl::kMonitorVolume << int(adv::monitorVol) << true << 0;
    QTest::newRow("equaliser 1 kHz") << ctl::kEqGain4 << int(set::eqGain + 4) << false << -24;
    QTest::newRow("host effects volume")
        << ctl::kHostEffectVolume << int(tex::texiaoVol) << false << 0;
  }

  void keysMoveASliderTheWayItsNumberGoes() {
    QFETCH(int, slider);
    QFETCH(int, field);
    QFETCH(bool, advanced);
    QFETCH(int, offset);
    SimBus bus;
    Panel panel;
    QVERIFY(OpenShown(bus, panel));
    ui::Cr8panelDlg& w = *panel.window;
    auto* s = static_cast<QSlider*>(w.control(slider));
    QAccessibleInterface* a11y = QAccessible::queryAccessibleInterface(s);
    QVERIFY(a11y && a11y->valueInterface());
    QCOMPARE(a11y->role(), QAccessible::Slider);
    QVERIFY(!a11y->text(QAccessible::Name).isEmpty());
    const int low = a11y->valueInterface()->minimumValue().toInt();
    const int high = a11y->valueInterface()->maximumValue().toInt();
    QVERIFY(low < high);
    const auto device_value = [&] {
      if (slider == ctl::kHostEffectVolume) {
        return int(bus.Query([](sim::SimDevice& d) { return d.texiao(); })[size_t(field)]);
      }
      return advanced ? int(bus.advanced()[size_t(field)]) : int(bus.setting()[size_t(field)]);
    };
    QVERIFY(TabTo(w, slider));

    const auto page = s->pageStep();
    const auto clamp = [&](int v) { return std::clamp(v, low, high); };
    int shown = ShownNumber(panel, slider);
    QCOMPARE(a11y->valueInterface()->currentValue().toInt(), shown);
    for (const Qt::Key key : {Qt::Key_Home, Qt::Key_Up, Qt::Key_Right, Qt::Key_PageUp, Qt::Key_End,
                              Qt::Key_Down, Qt::Key_Left, Qt::Key_PageDown}) {
      int expected = shown;
      switch (key) {
        case Qt::Key_Home:
          expected = low;
          break;
        case Qt::Key_End:
          expected = high;
          break;
        case Qt::Key_Up:
        case Qt::Key_Right:
          expected = clamp(shown + 1);
          break;
        case Qt::Key_Down:
        case Qt::Key_Left:
          expected = clamp(shown - 1);
          break;
        case Qt::Key_PageUp:
          expected = clamp(shown + page);
          break;
        case Qt::Key_PageDown:
          expected = clamp(shown - page);
          break;
        default:
          break;
      }
      QTest::keyClick(Focused(), key);
      const QString what = QString::fromLatin1(QMetaEnum::fromType<Qt::Key>().valueToKey(key)) +
                           QStringLiteral(" from %1").arg(shown);
      QVERIFY2(
          ShownNumber(panel, slider) == expected,
          qPrintable(
              what +
              QStringLiteral(": shows %1, not %2").arg(ShownNumber(panel, slider)).arg(expected)));
      QCOMPARE(a11y->valueInterface()->currentValue().toInt(), expected);
      QZ3_TRY_COMPARE(device_value(), expected - offset, kConnectTimeoutMs);
      shown = expected;
    }
    // A value set through the accessibility interface moves the slider as a key would.
    const int target = clamp(low + 1);
    a11y->valueInterface()->setCurrentValue(target);
    QCOMPARE(ShownNumber(panel, slider), target);
    QZ3_TRY_COMPARE(device_value(), target - offset, kConnectTimeoutMs);
  }

  // Every shown radio button is one to the accessibility interface, and the never-shown ones are
  // not among the window's accessible children.
  void radioButtonsAreRadioButtons() {
    SimBus bus;
    Panel panel;
    QVERIFY(OpenShown(bus, panel));
    ui::Cr8panelDlg& w = *panel.window;
    for (const int id : {ctl::kMicAuto, ctl::kMicTop, ctl::kMicFront, ctl::kEffectOff,
                         ctl::kEffectTune, ctl::kEffectVoice}) {
      QAccessibleInterface* a11y = QAccessible::queryAccessibleInterface(w.control(id));
      QCOMPARE(a11y->role(), QAccessible::RadioButton);
      QVERIFY(!a11y->text(QAccessible::Name).isEmpty());
    }
    std::vector<QAccessibleInterface*> open = {QAccessible::queryAccessibleInterface(&w)};
    int exposed = 0;
    while (!open.empty()) {
      QAccessibleInterface* node = open.back();
      open.pop_back();
      ++exposed;
      for (const int id :
           {ctl::kAccompanyMainland, ctl::kAccompanyHongKong, ctl::kChargeSwitch, ctl::kDefaults}) {
        QVERIFY2(node->object() != w.control(id), qPrintable(ui::ControlName(id)));
      }
      for (int i = 0; i < node->childCount(); ++i) open.push_back(node->child(i));
    }
    QVERIFY(exposed > 100);
  }

  // The buttons whose captions come from the device (quick presets, pads) are named by what they
  // are and by their caption, which a screen reader would otherwise never hear; both follow the
  // device's captions.
  void quickPresetAndPadNamesCarryTheirCaptions() {
    SimBus bus;
    Panel panel;
    QVERIFY(OpenShown(bus, panel));
    ui::Cr8panelDlg& w = *panel.window;
    Ids buttons(ctl::kQuickPresetButtons.begin(), ctl::kQuickPresetButtons.end());
    buttons.insert(buttons.end(), ctl::kPadButtons.begin(), ctl::kPadButtons.end());
    QStringList names;
    for (const int id : buttons) {
      const QString caption = panel.text(id);
      QVERIFY2(!caption.isEmpty(), qPrintable(ui::ControlName(id)));
      const QString name = w.control(id)->accessibleName();
      QVERIFY2(name.endsWith(QStringLiteral(": ") + caption) && name.size() > caption.size() + 3,
               qPrintable(name + " / " + caption));
      names << name.left(name.size() - caption.size());
    }
    // Twelve different names before the captions.
    names.removeDuplicates();
    QCOMPARE(names.size(), qsizetype(buttons.size()));
  }

  // Tab reaches a group of radio buttons at its chosen one, and the arrows choose the next one
  // the way they point, in a row and in a column; the device follows each choice.
  void keysChooseARadioButton_data() {
    QTest::addColumn<Ids>("buttons");
    QTest::addColumn<int>("next");  // Qt::Key towards the next button
    QTest::addColumn<int>("back");
    QTest::addColumn<int>("field");
    QTest::addColumn<bool>("advanced");
    QTest::newRow("microphone, a row")
        << Ids{ctl::kMicAuto, ctl::kMicTop, ctl::kMicFront} << int(Qt::Key_Right)
        << int(Qt::Key_Left) << int(adv::micSwitch) << true;
    QTest::newRow("voice effect, a column")
        << Ids{ctl::kEffectOff, ctl::kEffectTune, ctl::kEffectVoice} << int(Qt::Key_Down)
        << int(Qt::Key_Up) << int(set::effectSwitch) << false;
  }

  void keysChooseARadioButton() {
    QFETCH(Ids, buttons);
    QFETCH(int, next);
    QFETCH(int, back);
    QFETCH(int, field);
    QFETCH(bool, advanced);
    SimBus bus;
    Panel panel;
    QVERIFY(OpenShown(bus, panel));
    ui::Cr8panelDlg& w = *panel.window;
    const auto device_value = [&] {
      return advanced ? int(bus.advanced()[size_t(field)]) : int(bus.setting()[size_t(field)]);
    };
    const auto chosen = [&] {
      for (size_t i = 0; i < buttons.size(); ++i) {
        if (panel.checked(buttons[i])) return int(i);
      }
      return -1;
    };
    const int first = chosen();
    QVERIFY(first >= 0);
    QVERIFY(TabTo(w, buttons[size_t(first)]));
    // Back to the first button, then each key and the index of the button then focused and
    // chosen.
    for (int i = first; i > 0; --i) QTest::keyClick(Focused(), Qt::Key(back));
    QCOMPARE(chosen(), 0);
    for (const auto& [key, index] :
         {std::pair{next, 1}, std::pair{next, 2}, std::pair{back, 1}, std::pair{back, 0}}) {
      QTest::keyClick(Focused(), Qt::Key(key));
      QCOMPARE(ControlIdOf(w, Focused()), buttons[size_t(index)]);
      for (size_t i = 0; i < buttons.size(); ++i) {
        QCOMPARE(panel.checked(buttons[i]), int(i) == index);
      }
      QZ3_TRY_COMPARE(device_value(), index, kConnectTimeoutMs);
    }
  }

  // Enter presses the default button of each dialog from its list or edit field, and a button
  // of the dialog's own when that has the focus (Cancel cancels, 试听 plays and stays).
  void enterPressesADialogsDefaultButton_data() {
    QTest::addColumn<QString>("dialog");
    QTest::addColumn<int>("tabs");         // Tab presses before Enter
    QTest::addColumn<QString>("outcome");  // accepted, rejected or open
    QTest::newRow("about") << "about" << 0 << "accepted";
    QTest::newRow("name, in the edit field") << "name" << 0 << "accepted";
    QTest::newRow("name, on OK") << "name" << 1 << "accepted";
    QTest::newRow("name, on Cancel") << "name" << 2 << "rejected";
    QTest::newRow("replace, in the list") << "replace" << 0 << "accepted";
    QTest::newRow("replace, on Cancel") << "replace" << 2 << "rejected";
    QTest::newRow("pad, in the list") << "pad" << 0 << "accepted";
    QTest::newRow("pad, on Listen") << "pad" << 1 << "open";
    QTest::newRow("pad, on Replace") << "pad" << 2 << "accepted";
    QTest::newRow("pad, on Cancel") << "pad" << 3 << "rejected";
  }

  void enterPressesADialogsDefaultButton() {
    QFETCH(QString, dialog);
    QFETCH(int, tabs);
    QFETCH(QString, outcome);
    SimBus bus;
    QVERIFY(bus.Plug());
    Panel panel;
    panel.Open(bus.uri());
    QVERIFY(panel.WaitParams());
    ui::Cr8panelDlg& w = *panel.window;
    std::unique_ptr<QDialog> d;
    if (dialog == "about") {
      d = std::make_unique<ui::CAboutDlg>(ui::AboutTexts{}, &w);
    } else if (dialog == "name") {
      d = std::make_unique<ui::NameInput>(&w);
    } else if (dialog == "replace") {
      d = std::make_unique<ui::CParaReplace>(presets::BuiltinPresets(), &w);
    } else {
      d = std::make_unique<ui::CTeXiaoEdit>(0, 1, &w, &w);
    }
    QSignalSpy accepted(d.get(), &QDialog::accepted);
    QSignalSpy rejected(d.get(), &QDialog::rejected);
    d->show();
    d->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(d.get()));
    QZ3_TRY_VERIFY(Focused() && Focused()->window() == d.get(), kConnectTimeoutMs);
    if (dialog == "name") QTest::keyClicks(Focused(), QStringLiteral("abc"));
    for (int i = 0; i < tabs; ++i) QTest::keyClick(Focused(), Qt::Key_Tab);
    QTest::keyClick(Focused(), Qt::Key_Return);
    QCOMPARE(accepted.count(), outcome == "accepted" ? 1 : 0);
    QCOMPARE(rejected.count(), outcome == "rejected" ? 1 : 0);
    QCOMPARE(d->isVisible(), outcome == "open");
  }

  // The controls a frame holds lie wholly inside it, in both languages: nothing is cut off by
  // the frame they belong to.
  void framesHoldTheirControlsWhole_data() {
    QTest::addColumn<QString>("locale");
    QTest::newRow("English") << "en_US";
    QTest::newRow("Chinese") << "zh_CN";
  }

  void framesHoldTheirControlsWhole() {
    QFETCH(QString, locale);
    const ui::PanelLanguage language{QLocale(locale)};
    SimBus bus;
    Panel panel;
    QVERIFY(OpenShown(bus, panel));
    int held = 0;
    for (const QGroupBox* frame : panel.window->findChildren<QGroupBox*>()) {
      QCOMPARE(frame->accessibleName(), frame->title());
      for (const QWidget* w :
           frame->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
        if (w->isHidden() || w->isWindow()) continue;
        ++held;
        QVERIFY2(QRect(QPoint(0, 0), frame->size()).contains(w->geometry()),
                 qPrintable(frame->title() + " / " + w->objectName()));
      }
    }
    QVERIFY(held > 100);
  }
};

}  // namespace qz3::uitest

QTEST_MAIN(qz3::uitest::PanelKeyboardTest)
#include "panel_keyboard_test.moc"

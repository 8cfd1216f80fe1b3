// What the window shows of the device's state: a blank panel while no device's values are known,
// the reason no device is usable in the status line, and the active quick preset.
#include <QCheckBox>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QRadioButton>
#include <QSignalBlocker>
#include <QTemporaryDir>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>

#include "link/hid_port.h"
#include "model/control_ids.h"
#include "model/value_rules.h"
#include "runtime/device_locator.h"
#include "runtime/device_lock.h"
#include "runtime/runtime_dir.h"
#include "ui_test_support.h"

namespace qz3::uitest {
namespace {

namespace set = protocol::setting;
namespace adv = protocol::advanced;

QString U(const char* utf8) {
  return QString::fromUtf8(utf8);
}

// USB devices without hardware: what is enumerated, and the errno each node's open fails with
// (every open fails: the window's part ends where a device would have to answer).
class FakeUsb final : public link::HidBackend {
 public:
  std::vector<link::HidDeviceEntry> Enumerate() override {
    std::lock_guard lock(mutex_);
    return entries_;
  }
  std::unique_ptr<link::HidHandle> Open(const std::string& path, int* error) override {
    std::lock_guard lock(mutex_);
    *error = errors_.count(path) ? errors_[path] : ENODEV;
    return nullptr;
  }
  std::optional<std::vector<uint8_t>> ReportDescriptor(const std::string&) override {
    return std::nullopt;
  }
  // An Orbel interface at `path` whose open fails with `error`.
  void Plug(const std::string& path, int error) {
    std::lock_guard lock(mutex_);
    entries_.push_back({path, link::kVendorId, link::kProductId, 0});
    errors_[path] = error;
  }

 private:
  std::mutex mutex_;
  std::vector<link::HidDeviceEntry> entries_;
  std::map<std::string, int> errors_;
};

// Opens `panel` on the first device found, following arrivals and removals, with udev taken
// as running exactly when the file `udev_control` exists.
void OpenWatching(Panel& panel, const std::string& udev_control) {
  ui::PanelOptions options;
  options.trace = &panel.trace;
  options.prompter = &panel.prompter;
  options.tray_available = [] { return true; };
  options.udev_control = udev_control;
  options.open_url = [](const QUrl&) {};
  options.notify = [](const QString&, const QString&, const QString&) {};
  panel.window = std::make_unique<ui::Cr8panelDlg>(options);
  QCoreApplication::processEvents();
}

QString Tip(const Panel& panel) {
  return panel.control(ctl::kStatus)->toolTip();
}

// A slider's picture at its lowest and at its highest position (set without telling anyone).
std::pair<QImage, QImage> SliderAtEnds(QSlider* s) {
  const QSignalBlocker blocker(s);
  const int kept = s->value();
  s->setValue(s->minimum());
  const QImage low = s->grab().toImage();
  s->setValue(s->maximum());
  const QImage high = s->grab().toImage();
  s->setValue(kept);
  return {low, high};
}

// Why `panel` does not look blank (empty when it does): a device control enabled, a slider
// whose picture shows its position, a number shown, a box or radio button or quick preset
// checked. Each slider's picture goes into `pictures`.
QString NotBlank(const Panel& panel, std::map<int, QImage>& pictures) {
  for (const int id : model::DeviceControls()) {
    if (panel.enabled(id)) return QStringLiteral("c%1 is enabled").arg(id);
  }
  for (const model::SliderRule& rule : model::SliderRules()) {
    if (!panel.text(rule.label).isEmpty()) {
      return QStringLiteral("c%1 shows %2").arg(rule.label).arg(panel.text(rule.label));
    }
    const auto [low, high] = SliderAtEnds(panel.slider(rule.slider));
    if (low != high) return QStringLiteral("c%1 shows its position").arg(rule.slider);
    pictures[rule.slider] = low;
  }
  for (const QAbstractButton* b : panel.window->findChildren<QAbstractButton*>()) {
    const bool box = qobject_cast<const QCheckBox*>(b) || qobject_cast<const QRadioButton*>(b);
    const bool quick = std::find(ctl::kQuickPresetButtons.begin(), ctl::kQuickPresetButtons.end(),
                                 b->objectName().mid(1).toInt()) != ctl::kQuickPresetButtons.end();
    if ((box || quick) && b->isChecked()) return b->objectName() + " is checked";
  }
  return {};
}

// Quick preset k of the simulated device holds its own effect settings: reverb volume k + 1
// and the first equaliser band at k steps above the centre.
std::array<protocol::SettingRecord, 6> QuickPresetSettings(const protocol::SettingRecord& base) {
  std::array<protocol::SettingRecord, 6> presets{};
  for (size_t k = 0; k < presets.size(); ++k) {
    presets[k] = base;
    presets[k][set::rebvol] = static_cast<uint8_t>(k + 1);
    presets[k][set::eqGain] = static_cast<uint8_t>(24 + k);
  }
  return presets;
}

int CheckedQuickPreset(const Panel& panel) {
  int checked = -1;
  for (size_t slot = 0; slot < ctl::kQuickPresetButtons.size(); ++slot) {
    if (!panel.checked(ctl::kQuickPresetButtons[slot])) continue;
    if (checked >= 0) return -2;  // more than one
    checked = static_cast<int>(slot);
  }
  return checked;
}

}  // namespace

class PanelStateTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() {
    // Device locks of this test's own, so that holding one disturbs no other test.
    QVERIFY(runtime_dir_.isValid());
    qputenv("QZ3_RUNTIME_DIR", runtime_dir_.path().toLocal8Bit());
    qunsetenv("QZ3_VHID_DIR");
  }

  void cleanup() { runtime::SetHidBackend(nullptr); }

  // Without a device no control shows a value, and the panel looks the same at start-up and
  // after the device has gone; with one, the device's values are shown.
  void blankWithoutADevice() {
    PanelHome home;
    SimBus bus;
    Panel panel;
    panel.Open(bus.uri());
    std::map<int, QImage> at_start;
    QCOMPARE(NotBlank(panel, at_start), QString());
    QCOMPARE(panel.text(ctl::kStatus), U("没有找到Velmar声卡"));

    QVERIFY(bus.Plug());
    panel.session().HandleArrival();
    QVERIFY(panel.WaitParams());
    const auto [low, high] = SliderAtEnds(panel.slider(ctl::kMonitorVolume));
    QVERIFY2(low != high, "a device's value shows as the slider's position");
    QCOMPARE(panel.text(ctl::kMonitorVolumeLabel), QStringLiteral("12"));
    QVERIFY(panel.checked(ctl::kQuickPreset0));

    bus.Unplug();
    QZ3_TRY_COMPARE(panel.text(ctl::kStatus), U("没有找到Velmar声卡"), kConnectTimeoutMs);
    std::map<int, QImage> after_removal;
    QCOMPARE(NotBlank(panel, after_removal), QString());
    for (const auto& [id, picture] : at_start) {
      QVERIFY2(after_removal.at(id) == picture, qPrintable(QStringLiteral("c%1").arg(id)));
    }
  }

  // The status line says why no device is usable, and its tooltip how to change that; the
  // reason follows each attempt to open, at start-up and after an arrival.
  void statusSaysWhyNoDeviceIsUsable() {
    PanelHome home;
    const QString missing = QDir(runtime_dir_.path()).filePath("no-udev-here");
    const QString no_device_hint = U("请检查声卡的USB线是否插好。");
    const QString rule_hint_start = U("声卡已插入，但这个用户没有权限打开它（/dev/hidraw4）。");

    // Without udev nothing tells the panel of a device plugged in later.
    {
      FakeUsb usb;
      runtime::SetHidBackend(&usb);
      Panel panel;
      OpenWatching(panel, missing.toStdString());
      QCOMPARE(panel.text(ctl::kStatus), U("没有找到Velmar声卡，udev没有运行"));
      QVERIFY2(Tip(panel).startsWith(U("udev没有运行，之后插入的声卡不会被发现。")),
               qPrintable(Tip(panel)));
    }

    FakeUsb usb;
    FakeUsb broken;
    runtime::SetHidBackend(&usb);
    Panel panel;
    panel.Open("");
    QCOMPARE(panel.text(ctl::kStatus), U("没有找到Velmar声卡"));
    QCOMPARE(Tip(panel), no_device_hint);

    // Plugged in, but its node may not be opened by this user: the udev rule.
    usb.Plug("/dev/hidraw4", EACCES);
    panel.session().HandleArrival();
    QCOMPARE(panel.text(ctl::kStatus), U("找到Velmar声卡，但没有权限打开"));
    QVERIFY2(Tip(panel).startsWith(rule_hint_start), qPrintable(Tip(panel)));
    QVERIFY2(Tip(panel).contains(QStringLiteral("70-qz3-panel.rules")), qPrintable(Tip(panel)));

    // Another program holds the device: it is named, and the panel looks again until the
    // device is let go.
    const Result<std::string> dir = runtime::RuntimeDir();
    QVERIFY2(dir.ok(), dir.ok() ? "" : dir.error().context.c_str());
    const QString lock_file = QString::fromStdString(*dir + "/" + runtime::LockNameFor("hid:"));
    QProcess holder;
    // -o: the lock stays with flock itself, not with its command, so it ends with flock.
    holder.start(QStringLiteral("flock"),
                 {QStringLiteral("-o"), lock_file, QStringLiteral("sleep"), QStringLiteral("60")});
    QVERIFY(holder.waitForStarted());
    QZ3_TRY_VERIFY(!runtime::DeviceLock::TryAcquire(runtime::LockNameFor("hid:")).ok(),
                   kConnectTimeoutMs);
    {
      QFile file(lock_file);
      QVERIFY(file.open(QIODevice::ReadWrite));
      file.write(QStringLiteral("qz3ctl %1\n").arg(holder.processId()).toUtf8());
    }
    panel.session().HandleArrival();
    QCOMPARE(panel.text(ctl::kStatus), U("声卡正被qz3ctl使用（pid %1）").arg(holder.processId()));
    QCOMPARE(Tip(panel), U("另一个程序正在使用声卡；它放开声卡后面板会自动连接。"));
    holder.kill();
    holder.waitForFinished();
    QZ3_TRY_COMPARE(panel.text(ctl::kStatus), U("找到Velmar声卡，但没有权限打开"),
                    kConnectTimeoutMs);

    // There, but it would not open for another reason: the system's words.
    broken.Plug("/dev/hidraw7", EIO);
    runtime::SetHidBackend(&broken);
    panel.session().HandleArrival();
    QCOMPARE(panel.text(ctl::kStatus), U("Velmar声卡无法打开"));
    QCOMPARE(Tip(panel),
             U("/dev/hidraw7: 无法打开：") + QString::fromLocal8Bit(std::strerror(EIO)));
  }

  // The active quick preset is the device's: shown at the first report, when the device
  // reports another one, and when the user picks one, after which the device is asked for the
  // preset's values and the sliders show them.
  void activeQuickPresetAndItsValues() {
    PanelHome home;
    SimBus bus;
    sim::SimConfig config;
    config.advanced[adv::effectState] = 2;
    const auto presets = QuickPresetSettings(config.setting);
    config.preset_settings = presets;
    QVERIFY(bus.Plug(config));
    Panel panel;
    panel.Open(bus.uri());
    QVERIFY(panel.WaitParams());
    QCOMPARE(CheckedQuickPreset(panel), 2);

    bus.Do([](sim::SimDevice& d) {
      d.mutable_config().advanced[adv::effectState] = 5;
      d.SendParams();
    });
    QVERIFY(panel.WaitParams(2));
    QCOMPARE(CheckedQuickPreset(panel), 5);

    const int getparas = bus.Count(0x02);
    panel.button(ctl::kQuickPresetButtons[4])->click();
    QCOMPARE(CheckedQuickPreset(panel), 4);
    QVERIFY(panel.WaitParams(3));
    QCOMPARE(bus.Count(0x02), getparas + 1);
    // The device was asked after it had the switch: getpara follows SetAdvanced.
    const auto commands = bus.Query([](sim::SimDevice& d) { return d.commands(); });
    const auto last_switch = std::find(commands.rbegin(), commands.rend(), kOpSetAdvanced);
    QVERIFY(last_switch != commands.rend());
    QVERIFY(std::find(commands.rbegin(), last_switch, uint8_t{0x02}) != last_switch);
    QCOMPARE(panel.text(ctl::kReverbVolumeLabel), QStringLiteral("5"));
    QCOMPARE(panel.text(ctl::kEqGain0Label), QStringLiteral("4"));
    QCOMPARE(CheckedQuickPreset(panel), 4);

    // The active preset's own button: still shown active, and nothing is sent.
    const int switches = bus.Count(kOpSetAdvanced);
    panel.button(ctl::kQuickPresetButtons[4])->click();
    QCOMPARE(CheckedQuickPreset(panel), 4);
    QVERIFY(Barrier(panel, bus));
    QCOMPARE(bus.Count(kOpSetAdvanced), switches);
  }

 private:
  QTemporaryDir runtime_dir_;
};

}  // namespace qz3::uitest

QTEST_MAIN(qz3::uitest::PanelStateTest)
#include "panel_state_test.moc"

// Shared fixtures for the window tests: a simulated Orbel served over a real socket on a private
// bus directory, a window connected to it, and a prompter that answers without blocking.
#pragma once

#include <QAbstractButton>
#include <QCoreApplication>
#include <QDialog>
#include <QDir>
#include <QLabel>
#include <QSlider>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>
#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "model/control_ids.h"
#include "sim/update_service.h"
#include "sim/vhid_server.h"
#include "text/error_text.h"
#include "ui/about_dialog.h"
#include "ui/pad_dialog.h"
#include "ui/panel_window.h"
#include "ui/preset_dialogs.h"
#include "ui/prompter.h"

namespace qz3::uitest {

inline constexpr int kConnectTimeoutMs = 15000;
// How long a check waits for a change that is already under way.
inline constexpr int kTryTimeoutMs = 15000;

// The widgets of a built template as the window places them: the window's own children, and the
// children of its frames (group boxes), which hold the controls they enclose.
inline std::vector<QWidget*> TemplateWidgets(const QWidget& window) {
  std::vector<QWidget*> out;
  for (QWidget* child : window.findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
    if (child->isWindow()) continue;
    out.push_back(child);
    if (!child->inherits("QGroupBox")) continue;
    for (QWidget* inner : child->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
      if (!inner->isWindow()) out.push_back(inner);
    }
  }
  return out;
}

// A widget's rectangle in its window.
inline QRect InWindow(const QWidget* widget) {
  return {widget->mapTo(widget->window(), QPoint(0, 0)), widget->size()};
}

// Waits, handling events, until EXPR holds or TIMEOUT_MS (int) milliseconds have passed, then
// checks it as QVERIFY does. In place of QTRY_VERIFY_WITH_TIMEOUT, whose expansion on newer Qt
// releases narrows a 64-bit millisecond count to int, which -Werror=conversion rejects.
#define QZ3_TRY_VERIFY(expr, timeout_ms)                                                  \
  do {                                                                                    \
    (void)QTest::qWaitFor([&]() -> bool { return static_cast<bool>(expr); }, timeout_ms); \
    QVERIFY(expr);                                                                        \
  } while (false)

// As QZ3_TRY_VERIFY, for ACTUAL to equal EXPECTED; then compares them as QCOMPARE does.
#define QZ3_TRY_COMPARE(actual, expected, timeout_ms)                                          \
  do {                                                                                         \
    (void)QTest::qWaitFor([&]() -> bool { return static_cast<bool>((actual) == (expected)); }, \
                          timeout_ms);                                                         \
    QCOMPARE(actual, expected);                                                                \
  } while (false)

// Application opcodes as the device receives them.
inline constexpr uint8_t kOpSetPara = 0x01;
inline constexpr uint8_t kOpSetAdvanced = 0x04;
inline constexpr uint8_t kOpSetTexiao = 0x05;
inline constexpr uint8_t kOpTryListen = 0x07;
inline constexpr uint8_t kOpSetMix = 0x1A;
inline constexpr uint8_t kOpSetCharge = 0x1B;
inline constexpr uint8_t kOpSetRepPara = 0x21;

// The panel's surroundings for as long as this object lives (one at a time): its own files
// (para.bin, OrbelPanel.ini) in a private folder, and in place of the maker's update service a
// stand-in on loopback, which offers nothing until a test tells it to.
class PanelHome {
 public:
  PanelHome() {
    qputenv("QZ3_PANEL_HOME", dir_.path().toLocal8Bit());
    if (const Error error = service_.Start(sim::UpdateService::Options{})) {
      qFatal("update service: %s", text::ErrorText(error).c_str());
    }
    qputenv("QZ3_UPDATE_URL", QByteArray::fromStdString(service_.service_url()));
    qputenv("QZ3_WEBSITE_HOST", QByteArray::fromStdString(website_host()));
    qputenv("QZ3_DOWNLOAD_PAGE_URL", QByteArray::fromStdString(download_page()));
  }
  ~PanelHome() {
    for (const char* name :
         {"QZ3_PANEL_HOME", "QZ3_UPDATE_URL", "QZ3_WEBSITE_HOST", "QZ3_DOWNLOAD_PAGE_URL"}) {
      qunsetenv(name);
    }
  }
  PanelHome(const PanelHome&) = delete;
  PanelHome& operator=(const PanelHome&) = delete;
  QString path() const { return dir_.path(); }
  QString file(const QString& name) const { return QDir(dir_.path()).filePath(name); }

  sim::UpdateService& service() { return service_; }
  // "127.0.0.1:PORT", quoted by the panel update notice.
  std::string website_host() const { return service_.base_url().substr(7); }
  std::string download_page() const { return service_.base_url() + "/Download"; }

 private:
  QTemporaryDir dir_;
  sim::UpdateService service_;
};

class RecordingPrompter final : public ui::Prompter {
 public:
  struct Message {
    QString title;
    QString text;
  };
  struct About {
    QString caption;
    std::map<int, QString> values;  // by label id
  };

  void Inform(QWidget* owner, const QString& title, const QString& text) override {
    owners.push_back(owner);
    informs.push_back({title, text});
  }
  bool Confirm(QWidget*, const QString& title, const QString& text) override {
    confirms.push_back({title, text});
    // What happens while a real box is open.
    if (while_confirming) while_confirming();
    return confirm_answer;
  }
  // Dialogs are answered by their script, which works the dialog's own controls (typing,
  // choosing, clicking 确定, 替换 or 取消) as the user would; without a script a dialog closes
  // as if cancelled.
  void RunDialog(QDialog& dialog) override {
    dialogs.push_back(dialog.windowTitle());
    if (const auto* box = qobject_cast<ui::CAboutDlg*>(&dialog)) {
      About about{dialog.windowTitle(), {}};
      for (const int id :
           {ctl::about::kName, ctl::about::kModel, ctl::about::kFirmwareVersion,
            ctl::about::kHardwareVersion, ctl::about::kSerialNumber, ctl::about::kUpdateService}) {
        about.values[id] = box->ValueText(id);
      }
      abouts.push_back(about);
    } else if (auto* name = qobject_cast<ui::NameInput*>(&dialog)) {
      if (on_name_input) on_name_input(*name);
    } else if (auto* replace = qobject_cast<ui::CParaReplace*>(&dialog)) {
      if (on_para_replace) on_para_replace(*replace);
    } else if (auto* pad = qobject_cast<ui::CTeXiaoEdit*>(&dialog)) {
      if (on_pad_clip) on_pad_clip(*pad);
    }
  }

  bool confirm_answer = false;
  std::function<void()> while_confirming;
  std::function<void(ui::NameInput&)> on_name_input;
  std::function<void(ui::CParaReplace&)> on_para_replace;
  std::function<void(ui::CTeXiaoEdit&)> on_pad_clip;

  std::vector<QWidget*> owners;
  std::vector<Message> informs;
  std::vector<Message> confirms;
  std::vector<QString> dialogs;  // window titles, in the order the dialogs ran
  std::vector<About> abouts;
};

// The debug trace, which the reader thread writes to as well.
class CaptureTrace final : public protocol::TraceSink {
 public:
  void Trace(std::string_view text) override {
    std::lock_guard lock(mutex_);
    text_ += text;
  }
  std::string text() const {
    std::lock_guard lock(mutex_);
    return text_;
  }

 private:
  mutable std::mutex mutex_;
  std::string text_;
};

// A simulated device on its own bus directory.
class SimBus {
 public:
  SimBus() = default;
  std::string path() const { return QDir(dir_.path()).filePath("orbel.sock").toStdString(); }
  std::string uri() const { return "vhid:" + path(); }
  QString dir() const { return dir_.path(); }

  bool Plug(sim::SimConfig config = {}, sim::VhidServerOptions options = {}) {
    auto created = sim::VhidServer::Create(path(), std::move(config), std::move(options));
    if (!created) {
      qWarning("simulated device: %s", text::ErrorText(created.error()).c_str());
      return false;
    }
    server_ = std::move(*created);
    server_->Start();
    return true;
  }
  // Closes the device's connection and removes it from the bus, as pulling the plug does.
  void Unplug() { server_.reset(); }
  bool plugged() const { return server_ != nullptr; }

  template <class F>
  auto Query(F f) {
    decltype(f(std::declval<sim::SimDevice&>())) result{};
    server_->WithDevice([&](sim::SimDevice& d) { result = f(d); });
    return result;
  }
  void Do(const std::function<void(sim::SimDevice&)>& f) { server_->WithDevice(f); }
  int Count(uint8_t opcode) {
    return Query([opcode](sim::SimDevice& d) {
      const auto& c = d.commands();
      return static_cast<int>(std::count(c.begin(), c.end(), opcode));
    });
  }
  protocol::SettingRecord setting() {
    return Query([](sim::SimDevice& d) { return d.setting(); });
  }
  protocol::AdvancedRecord advanced() {
    return Query([](sim::SimDevice& d) { return d.advanced(); });
  }

 private:
  QTemporaryDir dir_;
  std::unique_ptr<sim::VhidServer> server_;
};

// A window with its own prompter and trace.
struct Panel {
  RecordingPrompter prompter;
  CaptureTrace trace;
  bool tray = true;
  // Empty: the service QZ3_UPDATE_URL names (PanelHome's).
  std::optional<update::UpdateSettings> update_settings;
  std::unique_ptr<ui::Cr8panelDlg> window;
  int params = 0;                  // parameter notifications shown so far
  bool values_when_built = false;  // the device's values were on the built window
  // With a started session: runs after the start has begun, before the window is built.
  std::function<void(session::SessionStart&)> before_window;
  // How long a started session's firmware check waits at most for the first frame.
  int firmware_check_hold_ms = ui::PanelOptions().firmware_check_hold_ms;
  std::vector<bool> firmware_checks;   // answers of the firmware check: offered or not
  int panel_checks = 0;                // panel update notices dealt with
  std::vector<QUrl> opened;            // links handed to the browser
  std::vector<QString> notifications;  // desktop notifications: "summary|body"
  // Their category hints, in the same order.
  std::vector<QString> notification_categories;

  // With `started`, the device is opened before the window is built and the window takes the
  // session over, as the panel's own start does.
  void Open(const std::string& uri, bool watch_devices = false, bool started = false) {
    ui::PanelOptions options;
    options.device_uri = uri;
    options.trace = &trace;
    options.prompter = &prompter;
    options.tray_available = [this] { return tray; };
    options.watch_devices = watch_devices;
    options.update_settings = update_settings;
    options.firmware_check_hold_ms = firmware_check_hold_ms;
    options.open_url = [this](const QUrl& url) { opened.push_back(url); };
    // Never the desktop's own notification service.
    options.notify = [this](const QString& summary, const QString& body, const QString& category) {
      notifications.push_back(summary + u'|' + body);
      notification_categories.push_back(category);
    };
    if (started) {
      options.started = std::make_shared<session::SessionStart>(
          &trace, update_settings.value_or(update::DefaultUpdateSettings()));
      options.started->Begin(uri);
      if (before_window) before_window(*options.started);
    }
    window = std::make_unique<ui::Cr8panelDlg>(std::move(options));
    // Values shown while the window was built came before anything could be connected.
    values_when_built = window->values_shown();
    params = values_when_built ? 1 : 0;
    QObject::connect(window.get(), &ui::Cr8panelDlg::parametersShown, [this] { ++params; });
    QObject::connect(window.get(), &ui::Cr8panelDlg::firmwareCheckFinished,
                     [this](bool offered) { firmware_checks.push_back(offered); });
    QObject::connect(window.get(), &ui::Cr8panelDlg::panelCheckFinished,
                     [this] { ++panel_checks; });
    // The refresh that follows the first load.
    QCoreApplication::processEvents();
  }

  // Waits until `n` parameter notifications have been shown, and the slider refresh that
  // follows them has run.
  bool WaitParams(int n = 1) {
    if (!QTest::qWaitFor([&] { return params >= n; }, kConnectTimeoutMs)) return false;
    QCoreApplication::processEvents();
    return true;
  }

  QWidget* control(int id) const { return window->control(id); }
  QString text(int id) const {
    if (auto* l = qobject_cast<QLabel*>(control(id))) return l->text();
    if (auto* b = qobject_cast<QAbstractButton*>(control(id))) return b->text();
    return {};
  }
  bool enabled(int id) const { return control(id)->isEnabled(); }
  bool checked(int id) const { return qobject_cast<QAbstractButton*>(control(id))->isChecked(); }
  QSlider* slider(int id) const { return qobject_cast<QSlider*>(control(id)); }
  QAbstractButton* button(int id) const { return qobject_cast<QAbstractButton*>(control(id)); }
  session::Session& session() { return window->session(); }
  const protocol::mfi& engine() const { return window->session().engine(); }
};

// Every command the window wrote before this call has reached the device once this returns
// true: the device takes the host's reports in order, and a try-listen goes out last.
inline bool Barrier(Panel& panel, SimBus& bus) {
  const int before = bus.Count(kOpTryListen);
  if (!panel.session().ready()) return false;
  panel.session().TryListen(1, session::Origin::kWindow);
  return QTest::qWaitFor([&] { return bus.Count(kOpTryListen) > before; }, kConnectTimeoutMs);
}

}  // namespace qz3::uitest

// Takes the README's pictures of the panel, connected to the demo's simulated Orbel, in the
// language of the user's locale and on the screen the display gives it: the window once the
// device's values are shown and the firmware offer has come in; with --about, the about box
// with the device's identity; and, when a second file is named, the window in the middle of
// the firmware write that offer leads to.
//   qz3-panel-shots [--about ABOUT.png] PANEL.png [FLASHING.png]
#include <QApplication>
#include <QProgressBar>
#include <QTimer>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "model/control_ids.h"
#include "text/error_text.h"
#include "ui/demo_mode.h"
#include "ui/panel_language.h"
#include "ui/panel_window.h"
#include "ui/prompter.h"

namespace {

using qz3::ui::Cr8panelDlg;

constexpr int kTimeoutMs = 60000;
// The flashing picture is taken once the bar has passed this percentage.
constexpr int kFlashingPercent = 40;

// Says OK to the firmware prompt and shows nothing.
class AgreeingPrompter final : public qz3::ui::Prompter {
 public:
  void Inform(QWidget*, const QString&, const QString& text) override {
    std::fprintf(stderr, "qz3-panel-shots: message: %s\n", text.toLocal8Bit().constData());
  }
  bool Confirm(QWidget*, const QString&, const QString&) override { return true; }
  // A dialog is shown, taken a picture of when `picture` names a file, and closed.
  void RunDialog(QDialog& dialog) override {
    if (!picture) return;
    dialog.show();
    QCoreApplication::processEvents();
    saved = dialog.grab().save(QString::fromLocal8Bit(picture), "PNG");
    if (!saved) std::fprintf(stderr, "qz3-panel-shots: cannot write %s\n", picture);
    dialog.hide();
  }
  const char* picture = nullptr;
  bool saved = false;
};

bool Save(Cr8panelDlg& window, const char* file) {
  if (window.grab().save(QString::fromLocal8Bit(file), "PNG")) return true;
  std::fprintf(stderr, "qz3-panel-shots: cannot write %s\n", file);
  return false;
}

constexpr const char* kUsage =
    "Usage: qz3-panel-shots [--about ABOUT.png] PANEL.png [FLASHING.png]\n"
    "Takes pictures of the panel connected to a simulated Orbel, in the language of the\n"
    "locale, on the screen of the display it runs on (the window opens no larger than the\n"
    "screen's available area, and scrolls where the panel does not fit):\n"
    "  PANEL.png            the window once the device's values are shown\n"
    "  FLASHING.png         the window half-way through a firmware write\n"
    "  --about ABOUT.png    the about box with the simulated device's identity\n"
    "  --help               this text\n";

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  std::vector<const char*> files;
  const char* about_file = nullptr;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    }
    if (arg == "--about" && i + 1 < argc) {
      about_file = argv[++i];
    } else if (arg.starts_with("-")) {
      std::fputs(kUsage, stderr);
      return 2;
    } else {
      files.push_back(argv[i]);
    }
  }
  if (files.empty() || files.size() > 2) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  const char* panel_file = files[0];
  const char* flashing_file = files.size() > 1 ? files[1] : nullptr;
  const qz3::ui::PanelLanguage language;

  qz3::ui::DemoMode demo;
  qz3::ui::DemoMode::Options demo_options;
  // Slow enough for the picture to catch the write half-way.
  demo_options.latency = std::chrono::milliseconds(2);
  if (const qz3::Error error = demo.Start(demo_options)) {
    std::fprintf(stderr, "qz3-panel-shots: %s\n", qz3::text::ErrorText(error).c_str());
    return 1;
  }
  AgreeingPrompter prompter;
  qz3::ui::PanelOptions options;
  options.device_uri = demo.device_uri();
  options.update_settings = demo.update_settings();
  options.prompter = &prompter;
  options.watch_devices = false;
  Cr8panelDlg window(options);
  demo.Attach(window);

  int status = 1;
  bool shown = false;
  bool offered = false;
  auto* poll = new QTimer(&app);
  poll->setInterval(10);
  QObject::connect(poll, &QTimer::timeout, &app, [&] {
    const auto* bar = qobject_cast<QProgressBar*>(window.control(qz3::ctl::kProgressBar));
    if (bar->value() < kFlashingPercent) return;
    poll->stop();
    status = Save(window, flashing_file) ? 0 : 1;
    app.exit(status);
  });
  auto ready = [&] {
    if (!shown || !offered) return;
    // The refresh that follows the records being shown comes first.
    QTimer::singleShot(100, &app, [&] {
      if (!Save(window, panel_file)) {
        app.exit(1);
        return;
      }
      if (about_file) {
        prompter.picture = about_file;
        window.OpenAboutBox();
        prompter.picture = nullptr;
        if (!prompter.saved) {
          app.exit(1);
          return;
        }
      }
      if (!flashing_file) {
        app.exit(0);
      } else {
        window.OnUpdateButton();
        poll->start();
      }
    });
  };
  QObject::connect(&window, &Cr8panelDlg::parametersShown, &app, [&] {
    if (shown) return;
    shown = true;
    ready();
  });
  QObject::connect(&window, &Cr8panelDlg::firmwareCheckFinished, &app, [&](bool) {
    if (offered) return;
    offered = true;
    ready();
  });
  QTimer::singleShot(kTimeoutMs, &app, [&] {
    std::fputs("qz3-panel-shots: the demo device did not get that far\n", stderr);
    app.exit(1);
  });
  window.show();
  return app.exec();
}

#include "ui/panel_app.h"

#include <QPixmap>
#include <QTimer>
#include <charconv>
#include <cstdio>
#include <memory>

#include "runtime/panel_bus.h"
#include "session/session_start.h"
#include "text/error_text.h"
#include "ui/demo_mode.h"
#include "ui/font_setup.h"
#include "ui/panel_icon.h"
#include "ui/panel_language.h"
#include "ui/panel_service.h"
#include "ui/panel_window.h"
#include "ui/quit_signals.h"
#include "ui/single_instance.h"
#include "ui/stdout_trace.h"

namespace qz3::ui {
namespace {

constexpr std::string_view kUsage = R"(Usage: qz3-panel [OPTION]...
The control panel of the Orbel USB microphone and live-streaming sound card.

  --simulate      run with a simulated Orbel instead of a real one, and a stand-in
                  update service on this machine that offers it newer firmware
  --device URI    open this device (vhid:PATH for the virtual device bus);
                  default: the first device found
  --trace         write the debug trace to standard output
  --hidden        start in the tray (minimised where the desktop has none)
  -h, --help      show this help and end
  --version       show the version and end

Only one panel runs per user: starting it again brings the running one to the front.
)";

constexpr int kRaiseTimeoutMs = 2000;
constexpr int kScreenshotTimeoutMs = 30000;

bool ParseInt(std::string_view text, int* out) {
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), *out);
  return ec == std::errc() && end == text.data() + text.size();
}

}  // namespace

std::string_view UsageText() {
  return kUsage;
}

Result<PanelArguments> ParseArguments(std::span<const std::string> args) {
  const auto invalid = [](std::string why) {
    return Error(ErrorKind::kInvalidArgument, 0, std::move(why));
  };
  PanelArguments parsed;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    const bool has_value = i + 1 < args.size();
    if (arg == "-h" || arg == "--help") {
      parsed.help = true;
    } else if (arg == "--simulate") {
      parsed.simulate = true;
    } else if (arg == "--trace") {
      parsed.trace = true;
    } else if (arg == "--hidden") {
      parsed.hidden = true;
    } else if (arg == "--report-stats") {
      parsed.report_stats = true;
    } else if (arg != "--device" && arg != "--screenshot" && arg != "--sim-latency") {
      return invalid("unknown option " + arg);
    } else if (!has_value) {  // the options that take a value
      return invalid(arg + " needs a value");
    } else if (arg == "--device") {
      parsed.device_uri = args[++i];
    } else if (arg == "--screenshot") {
      parsed.screenshot = args[++i];
    } else if (!ParseInt(args[++i], &parsed.sim_latency_ms) || parsed.sim_latency_ms < 0) {
      return invalid("--sim-latency needs a number of milliseconds");
    }
  }
  if (parsed.simulate && !parsed.device_uri.empty()) {
    return invalid("--simulate and --device exclude each other");
  }
  return parsed;
}

Cr8panelApp::Cr8panelApp(int& argc, char** argv, std::chrono::steady_clock::time_point started,
                         FontSetup& fonts)
    : QApplication(argc, argv), started_(started), fonts_(fonts) {
  // Not the command's file name, which Qt would take.
  setApplicationName(QStringLiteral("qz3-panel"));
  fonts_.QtStarted();
}

Cr8panelApp::~Cr8panelApp() {
  fonts_.Wait();
}

int Cr8panelApp::Run() {
  std::vector<std::string> args;
  const QStringList all = arguments();
  for (qsizetype i = 1; i < all.size(); ++i) args.push_back(all[i].toStdString());
  const Result<PanelArguments> parsed = ParseArguments(args);
  if (!parsed) {
    std::fprintf(stderr, "qz3-panel: %s\n%s", text::ErrorText(parsed.error()).c_str(),
                 UsageText().data());
    return 2;
  }
  if (parsed->help) {
    std::fputs(UsageText().data(), stdout);
    return 0;
  }

  // The panel and Qt's standard buttons in the language of the user's locale.
  const PanelLanguage language;

  // One panel whatever file name it was started as (a link, a renamed copy): its bus name and
  // its instance socket never follow the command's name.
  const QString app_name = QStringLiteral("qz3-panel");
  SingleInstance instance(InstanceName(app_name), QString::fromLatin1(bus::kServiceName));
  if (!instance.Claim()) {
    const bool raised = instance.RaiseOther(kRaiseTimeoutMs);
    std::fprintf(stderr, "qz3-panel: already running%s\n",
                 raised ? "; its window has been brought to the front" : "");
    return 0;
  }

  // The window may be hidden in the tray while a dialog of its own closes.
  setQuitOnLastWindowClosed(false);
  setWindowIcon(PanelIcon());

  PanelOptions options;
  options.device_uri = parsed->device_uri;

  // Outlives the window, which talks to its device and its service to the end.
  std::unique_ptr<DemoMode> demo;
  if (parsed->simulate) {
    demo = std::make_unique<DemoMode>();
    DemoMode::Options demo_options;
    demo_options.latency = std::chrono::milliseconds(parsed->sim_latency_ms);
    if (const Error error = demo->Start(demo_options)) {
      std::fprintf(stderr, "qz3-panel: %s\n", text::ErrorText(error).c_str());
      return 1;
    }
    options.device_uri = demo->device_uri();
    options.update_settings = demo->update_settings();
  }

  StdoutTrace trace;
  if (parsed->trace) options.trace = &trace;

  // The device's bring-up runs on a thread of its own while the window is built.
  options.started = std::make_shared<session::SessionStart>(
      options.trace, options.update_settings.value_or(update::DefaultUpdateSettings()));
  options.started->Begin(options.device_uri);

  int status = 0;
  fonts_.Wait();
  Cr8panelDlg window(std::move(options));
  connect(&instance, &SingleInstance::raiseRequested, &window, &Cr8panelDlg::BringToFront);
  // The session service, for qz3ctl and other programs: it drives the window's session
  // itself, and is destroyed before it.
  std::unique_ptr<PanelService> service;
  if (instance.on_bus()) {
    service = std::make_unique<PanelService>(
        window.session(), [&window] { window.BringToFront(); }, window.updates_configured());
    QString service_error;
    if (!service->Register(&service_error)) {
      std::fprintf(stderr, "qz3-panel: no session service: %s\n",
                   service_error.toLocal8Bit().constData());
    }
  }
  // exit(), not quit(): quit() first asks the windows to close, which the panel refuses.
  connect(&window, &Cr8panelDlg::ended, this, [] { QCoreApplication::exit(0); });
  if (demo) demo->Attach(window);
  // SIGTERM, SIGINT and SIGHUP end the panel as "关闭" does, so that everything below, the
  // instance's socket and the demo's temporary folder included, is taken down in order.
  QuitSignals quit_signals;
  connect(&quit_signals, &QuitSignals::received, &window, &Cr8panelDlg::EndPanel);

  bool reported = false;
  if (parsed->report_stats) {
    // Live: the window's first frame is painted, and the device's values are on its controls.
    auto report = [this, &window, &reported] {
      if (reported || !window.first_frame_painted() || !window.values_shown()) return;
      reported = true;
      const auto elapsed =
          std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started_);
      std::printf(
          "stats: controls enabled after %.1f ms, %llu output reports written, window %dx%d\n",
          elapsed.count(), static_cast<unsigned long long>(window.session().reports_written()),
          window.width(), window.height());
      std::fflush(stdout);
    };
    connect(&window, &Cr8panelDlg::firstFramePainted, this, report);
    connect(&window, &Cr8panelDlg::parametersShown, this, report);
  }
  bool grabbed = false;
  if (!parsed->screenshot.empty()) {
    const QString file = QString::fromStdString(parsed->screenshot);
    auto grab = [this, &window, &status, &grabbed, file](bool live) {
      if (grabbed) return;
      grabbed = true;
      if (!window.grab().save(file, "PNG")) {
        std::fprintf(stderr, "qz3-panel: cannot write %s\n", file.toLocal8Bit().constData());
        status = 1;
      } else if (!live) {
        std::fprintf(stderr, "qz3-panel: no device answered; the picture shows no values\n");
        status = 1;
      }
      exit(status);
    };
    // The grab waits for the refresh that follows the records being shown and, in the demo,
    // for the firmware check, whose offer is part of the picture.
    // The values may have come while the window was being built.
    auto live = std::make_shared<bool>(window.values_shown());
    auto checked = std::make_shared<bool>(!demo);
    auto ready = [this, grab, live, checked] {
      if (*live && *checked) QTimer::singleShot(100, this, [grab] { grab(true); });
    };
    connect(&window, &Cr8panelDlg::parametersShown, this, [live, ready] {
      *live = true;
      ready();
    });
    connect(&window, &Cr8panelDlg::firmwareCheckFinished, this, [checked, ready] {
      *checked = true;
      ready();
    });
    QTimer::singleShot(kScreenshotTimeoutMs, this, [grab] { grab(false); });
    ready();
  }

  if (parsed->hidden) {
    window.MinimizeToTray();
  } else {
    window.show();
  }
  const int result = exec();
  return status != 0 ? status : result;
}

}  // namespace qz3::ui

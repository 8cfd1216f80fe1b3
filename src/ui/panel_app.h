// The application: command line, the single-instance rule, the demo device, and the window's
// run from start to end.
#pragma once

#include <QApplication>
#include <chrono>
#include <span>
#include <string>
#include <string_view>

#include "protocol/error.h"

namespace qz3::ui {

class FontSetup;

struct PanelArguments {
  bool help = false;
  bool simulate = false;   // a simulated device on a private bus
  std::string device_uri;  // the device to open
  bool trace = false;      // debug trace on standard output
  bool hidden = false;     // start in the tray (minimised where there is none)
  // Not in the help text: for scripts.
  std::string screenshot;     // grab the window once live, write this PNG, end
  bool report_stats = false;  // print start-up figures once a frame shows the values
  // Report latency of the simulated device. A USB device polled every millisecond answers no
  // sooner, and at this pace the demo's firmware write takes long enough to be followed.
  int sim_latency_ms = 1;
};

// The arguments after the program name, Qt's own options already taken out; an
// ErrorKind::kInvalidArgument error saying why for anything not understood.
Result<PanelArguments> ParseArguments(std::span<const std::string> args);
std::string_view UsageText();

class Cr8panelApp final : public QApplication {
  Q_OBJECT
 public:
  // The window is built once `fonts` are ready.
  Cr8panelApp(int& argc, char** argv, std::chrono::steady_clock::time_point started,
              FontSetup& fonts);
  ~Cr8panelApp() override;
  // Runs the program; the process exit status.
  int Run();

 private:
  std::chrono::steady_clock::time_point started_;
  FontSetup& fonts_;
};

}  // namespace qz3::ui

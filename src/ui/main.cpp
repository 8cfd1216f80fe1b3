// qz3-panel: the Orbel control panel.
#include <chrono>
#include <cstdio>
#include <cstring>

#include "ui/panel_app.h"

int main(int argc, char** argv) {
  const auto started = std::chrono::steady_clock::now();
  // Help needs no display.
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
      std::fputs(qz3::ui::UsageText().data(), stdout);
      return 0;
    }
  }
  qz3::ui::Cr8panelApp app(argc, argv, started);
  return app.Run();
}

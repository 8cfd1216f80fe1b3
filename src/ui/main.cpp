// qz3-panel: the Orbel control panel.
#include <chrono>
#include <cstdio>
#include <cstring>

#include "ui/font_setup.h"
#include "ui/panel_app.h"
#include "version_option.h"

int main(int argc, char** argv) {
  const auto started = std::chrono::steady_clock::now();
  // Help and version need no display.
  if (qz3::PrintVersionIfAsked("qz3-panel", argc, argv, "Vantri Panel")) return 0;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
      std::fputs(qz3::ui::UsageText().data(), stdout);
      return 0;
    }
  }
  // The fonts are made ready while Qt starts.
  qz3::ui::FontSetup fonts;
  qz3::ui::Cr8panelApp app(argc, argv, started, fonts);
  return app.Run();
}

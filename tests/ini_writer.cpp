// Writes "last_date" into an OrbelPanel.ini N times, as the panel does once a day, so that a
// test can kill a writer at any moment: qz3_ini_writer FILE N. Exit 1 when a write fails.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "update/panel_settings.h"

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  const int n = std::atoi(argv[2]);
  for (int i = 1; i <= n; ++i) {
    if (!qz3::update::WriteProfileString(argv[1], qz3::update::kSettingsSection,
                                         qz3::update::kLastDateKey,
                                         "2024-1-" + std::to_string(i))) {
      std::fprintf(stderr, "qz3_ini_writer: %s could not be written\n", argv[1]);
      return 1;
    }
  }
  return 0;
}

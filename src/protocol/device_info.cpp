/*
 * Derives a firmware's numeric level from its version text.
 */
#include "protocol/device_info.h"

namespace qz3::protocol {

int FirmwareLevel(std::string_view version) {
  int level = 0;
  int digits = 0;
  for (char c : version) {
    if (c == '.') continue;
    // Dots are skipped wherever they are, so "1..02" also yields 102.
    if (c < '0' || c > '9' || ++digits > 3) return -1;
    level = level * 10 + (c - '0');
  }
  return digits == 3 ? level : -1;
}

}  // namespace qz3::protocol

/*
 * Tests and escapes control bytes in text; one byte test serves both the check and the escaper,
 * which also catches the two-byte UTF-8 form of U+0080 to U+009F.
 */
#include "text/control_chars.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>

namespace qz3::text {
namespace {

// Only C0 controls and DEL; bytes from 0x80 up pass, so the bytes of multi-byte characters never
// match here.
bool IsControlByte(uint8_t b) {
  return b < 0x20 || b == 0x7f;
}

}  // namespace

bool HasControlCharacters(std::string_view text) {
  return std::any_of(text.begin(), text.end(),
                     [](char c) { return IsControlByte(static_cast<uint8_t>(c)); });
}

std::string EscapeControlCharacters(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size());
  char escape[8];
  for (size_t i = 0; i < utf8.size(); ++i) {
    const auto b = static_cast<uint8_t>(utf8[i]);
    if (IsControlByte(b)) {
      std::snprintf(escape, sizeof escape, "\\x%02x", b);
      out += escape;
    } else if (b == 0xc2 && i + 1 < utf8.size() && static_cast<uint8_t>(utf8[i + 1]) >= 0x80 &&
               static_cast<uint8_t>(utf8[i + 1]) <= 0x9f) {
      // U+0080 to U+009F: a terminal may take one for the start of a control sequence.
      std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<uint8_t>(utf8[++i]));
      out += escape;
    } else {
      out += utf8[i];
    }
  }
  return out;
}

}  // namespace qz3::text

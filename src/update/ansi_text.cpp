/*
 * Forwards to the text module's GBK functions; ConvertToUtf8 yields an empty string when the
 * strict conversion fails.
 */
#include "update/ansi_text.h"

#include "text/gbk.h"

namespace qz3::update {

void ConvertToUtf8(std::string& text) {
  text = text::GbkToUtf8Strict(text).value_or("");
}

std::string Utf8ToAnsi(std::string_view utf8) {
  return text::Utf8ToGbkLossy(utf8);
}

size_t GbkCharLength(std::string_view text) {
  return text::GbkCharLength(text);
}

}  // namespace qz3::update

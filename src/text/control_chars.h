// Names that come from outside (para.bin, the device, a socket's file name) are shown in a
// terminal and in the window; a control character in one must not reach either as itself.
#pragma once

#include <string>
#include <string_view>

namespace qz3::text {

// True when the text holds a byte below 0x20 or 0x7f. The same test serves UTF-8 and GBK: no
// byte of a multi-byte character of either falls in that range.
bool HasControlCharacters(std::string_view text);

// UTF-8 text with each control character replaced by a visible escape: bytes below 0x20 and
// 0x7f as "\x1b", the C1 controls U+0080 to U+009F as "\u009b". Everything else stays.
std::string EscapeControlCharacters(std::string_view utf8);

}  // namespace qz3::text

// Conversions between the device's GBK byte strings and UTF-8, done once at the edges.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace qz3::text {

// GBK bytes to UTF-8. Bytes that are not valid GBK become U+FFFD, so a device text always
// prints, even when it is damaged.
std::string GbkToUtf8(std::string_view gbk);

// GBK bytes to UTF-8; nullopt when the text holds an invalid GBK sequence (a lone lead byte
// at its end, for one).
std::optional<std::string> GbkToUtf8Strict(std::string_view gbk);

// UTF-8 to GBK; nullopt when the text holds a character GBK cannot represent or is not UTF-8.
std::optional<std::string> Utf8ToGbk(std::string_view utf8);

// UTF-8 to GBK without failing: each invalid UTF-8 sequence and each character GBK lacks
// becomes "?", as the code page's default character.
std::string Utf8ToGbkLossy(std::string_view utf8);

// How many bytes the GBK character at the start of `text` takes: 2 for a lead byte followed by
// a trail byte, otherwise 1 (0 for an empty text). Byte searches step by this, so that the
// second byte of a Chinese character is never taken for an ASCII character.
size_t GbkCharLength(std::string_view text);

}  // namespace qz3::text

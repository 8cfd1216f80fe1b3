// Conversions between the device's GBK byte strings and UTF-8, done once at the edges.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace qz3::text {

// GBK bytes to UTF-8. Bytes that are not valid GBK become U+FFFD, so a device text always
// prints, even when it is damaged.
std::string GbkToUtf8(std::string_view gbk);

// UTF-8 to GBK; nullopt when the text holds a character GBK cannot represent or is not UTF-8.
std::optional<std::string> Utf8ToGbk(std::string_view utf8);

}  // namespace qz3::text

// The words for an error, chosen where the user sees them (the window's message box, the
// command line's stderr). One lookup by kind, filled with the error's number.
#pragma once

#include <string>
#include <string_view>

#include "protocol/error.h"

namespace qz3::text {

enum class TextLanguage { kChinese, kEnglish };

// The message text, UTF-8, e.g. "收到的参数设置错误（-4）", or in English. Kinds without words
// of their own (kSystem, kInvalidArgument) give their context, a system error followed by its
// errno's description.
std::string ErrorText(const Error& error, TextLanguage language = TextLanguage::kChinese);
// The message box title.
std::string_view ErrorTitle(const Error& error);

// The whole line, context first: "/dev/hidraw3: cannot open: No such device". The command line
// writes it after its name.
std::string ErrorLine(const Error& error, TextLanguage language = TextLanguage::kEnglish);
// The program that owns a device in use (ErrorKind::kOpenInUse); empty when unknown.
std::string InUseProgram(const Error& error);

}  // namespace qz3::text

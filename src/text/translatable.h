// Marks a UTF-8 text that the window shows, so that Qt's lupdate collects it into the panel's
// translations (as it collects QT_TR_NOOP, under the enclosing namespace, such as
// "qz3::presets"). The text itself is unchanged; the window looks it up under that namespace
// (ui::Shown). No Qt here: the marked code stays free of it.
#pragma once

#include <string_view>

#define QZ3_TR(text) text

namespace qz3 {

// The type of a marked text constant. lupdate files a constant declared as std::string_view
// under namespace std; through this name it files it under the constant's own namespace.
using ShownText = std::string_view;

}  // namespace qz3

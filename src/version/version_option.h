// --version, the same on every program: "NAME VERSION", or "NAME (PRODUCT) VERSION" for a
// program with a product name of its own, and, when built from git, the commit in brackets.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

#include "qz3/version.h"

namespace qz3 {

inline std::string VersionText(std::string_view program, std::string_view product = {}) {
  std::string text = std::string(program);
  if (!product.empty()) text += " (" + std::string(product) + ")";
  text += std::string(" ") + kProjectVersion;
  if (*kGitDescribe != '\0') text += std::string(" (git ") + kGitDescribe + ")";
  return text + "\n";
}

// True when "--version" stands among the arguments before any "--"; the version is then
// printed on standard output.
inline bool PrintVersionIfAsked(std::string_view program, int argc, char** argv,
                                std::string_view product = {}) {
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--") return false;
    if (arg == "--version") {
      std::fputs(VersionText(program, product).c_str(), stdout);
      return true;
    }
  }
  return false;
}

}  // namespace qz3

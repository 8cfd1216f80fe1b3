// --version, the same on every program: "NAME VERSION" and, when built from git, the commit in
// brackets.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

#include "qz3/version.h"

namespace qz3 {

inline std::string VersionText(std::string_view program) {
  std::string text = std::string(program) + " " + kProjectVersion;
  if (*kGitDescribe != '\0') text += std::string(" (git ") + kGitDescribe + ")";
  return text + "\n";
}

// True when "--version" stands among the arguments before any "--"; the version is then
// printed on standard output.
inline bool PrintVersionIfAsked(std::string_view program, int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--") return false;
    if (arg == "--version") {
      std::fputs(VersionText(program).c_str(), stdout);
      return true;
    }
  }
  return false;
}

}  // namespace qz3

// qz3ctl's command line: the options, which may stand anywhere on it, and the words of the
// command. Shared by qz3ctl and the full program it runs for most commands.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "protocol/error.h"

namespace qz3::ctl {

struct Options {
  std::string device;
  double timeout_s = 10;
  bool trace = false;
  bool json = false;
  bool help = false;
  bool direct = false;
  bool waybar = false;
  std::string format;              // monitor --format
  std::vector<std::string> words;  // the command and its arguments
};

// Options may stand before or after the command and its arguments. On failure the error
// (kInvalidArgument) says why, as the usage error prints it.
Result<Options> ParseOptions(int argc, char** argv);

}  // namespace qz3::ctl

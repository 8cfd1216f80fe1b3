// What every qz3ctl command shares: the common options and the output helpers.
#pragma once

#include <json/value.h>

#include <chrono>
#include <string>

namespace qz3::ctl {

struct CommonOptions {
  std::string device;  // URI, or empty for the first device found
  std::chrono::milliseconds timeout{10000};
  bool trace = false;
  bool json = false;
};

// Prints "qz3ctl: MESSAGE" and the pointer to --help on stderr; returns the usage exit status.
int UsageError(const std::string& message);
// The shape of qz3ctl's JSON output: raised when a member changes meaning or goes away (new
// members may come without it).
inline constexpr int kJsonSchemaVersion = 1;

// One line of compact JSON, UTF-8 unescaped, each object with "schemaVersion".
void PrintJson(Json::Value value);

}  // namespace qz3::ctl

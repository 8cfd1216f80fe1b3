#include "cli_common.h"

#include <json/writer.h>

#include <iostream>

#include "device_session.h"

namespace qz3::ctl {

int UsageError(const std::string& message) {
  std::cerr << "qz3ctl: " << message << "\n(see qz3ctl --help)\n";
  return kExitUsage;
}

void PrintJson(const Json::Value& value) {
  Json::StreamWriterBuilder builder;
  builder["indentation"] = "";
  builder["emitUTF8"] = true;
  std::cout << Json::writeString(builder, value) << "\n";
}

}  // namespace qz3::ctl

#include "cli_common.h"

#include <json/writer.h>

#include <iostream>

#include "device_session.h"

namespace qz3::ctl {

int UsageError(const std::string& message) {
  std::cerr << "qz3ctl: " << message << "\n(see qz3ctl --help)\n";
  return kExitUsage;
}

void PrintJson(Json::Value value) {
  // Every object a script reads says which shape it has: the object printed, or each object
  // of a list printed.
  if (value.isObject()) value["schemaVersion"] = kJsonSchemaVersion;
  if (value.isArray()) {
    for (Json::Value& item : value) {
      if (item.isObject()) item["schemaVersion"] = kJsonSchemaVersion;
    }
  }
  Json::StreamWriterBuilder builder;
  builder["indentation"] = "";
  builder["emitUTF8"] = true;
  std::cout << Json::writeString(builder, value) << "\n";
}

}  // namespace qz3::ctl

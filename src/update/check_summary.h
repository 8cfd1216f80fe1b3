// A firmware check's result as the command line and the session bus tell it: UTF-8 texts, the
// outcome as a word.
#pragma once

#include <cstdint>
#include <string>

#include "protocol/device_info.h"
#include "protocol/error.h"
#include "update/firmware_check.h"

namespace qz3::update {

// What a firmware check found. Texts are UTF-8.
struct CheckSummary {
  std::string outcome;  // OutcomeName, or "not-configured" when nothing was asked
  // Why nothing is offered, for stderr; empty when something is offered or nothing is newer.
  std::string problem;
  std::string status;  // the answer's "status"; none when the service could not be reached
  std::string current_version;
  std::string hardware_version;
  bool offered = false;
  // The package, when offered.
  std::string new_version;
  std::string description;
  uint32_t size = 0;
  std::string checksum;  // FirmwareChecksumText of the image
  std::string url;
};

// "offered", "nothing-new", "request-failed", "not-configured", ...: a check's outcome (why
// nothing is offered, or kNone when something is) as JSON and D-Bus name it.
const char* OutcomeName(ErrorKind failure);
// The summary of a check the device's versions were sent to; `service_url`, when given, names
// the service that could not be reached.
CheckSummary Summarize(const FirmwareCheckResult& result, const protocol::DeviceInfo& device,
                       const std::string& service_url);

}  // namespace qz3::update

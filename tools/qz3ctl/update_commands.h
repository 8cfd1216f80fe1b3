// qz3ctl's firmware commands: update check, update install and flash.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "cli_common.h"
#include "update/firmware_check.h"

namespace qz3::ctl {

// What a firmware check found, as qz3ctl prints it. Texts are UTF-8.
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
CheckSummary Summarize(const update::FirmwareCheckResult& result,
                       const protocol::DeviceInfo& device, const std::string& service_url);

// The running panel, which owns the device while it runs: the commands ask it instead of
// opening the device. Each call returns an exit status, its failure explained on stderr.
class FirmwareOwner {
 public:
  virtual ~FirmwareOwner() = default;
  // The panel asks its update service for this device.
  virtual int CheckFirmware(CheckSummary* summary) = 0;
  // Writes the package the panel's check offered, which `offered` describes, showing the
  // progress; the end is reported as flash reports it.
  virtual int InstallFirmware(const CheckSummary& offered) = 0;
  // Writes `image` (1 to 98,304 bytes), showing the progress.
  virtual int Flash(std::span<const uint8_t> image) = 0;
};

// Runs "update check" or "update install" and returns its exit status; nullopt for any other
// command. With an `owner` the device and the update service are the panel's.
std::optional<int> RunUpdateCommand(const std::string& command,
                                    const std::vector<std::string>& args,
                                    const CommonOptions& options, FirmwareOwner* owner = nullptr);

// The lines of --help for these commands.
extern const char* const kUpdateCommandsUsage;

}  // namespace qz3::ctl

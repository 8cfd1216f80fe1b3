// qz3ctl's firmware commands: update check, update install and flash.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "cli_common.h"
#include "update/check_summary.h"

namespace qz3::ctl {

// The running panel, which owns the device while it runs: the commands ask it instead of
// opening the device. Each call returns an exit status, its failure explained on stderr.
class FirmwareOwner {
 public:
  virtual ~FirmwareOwner() = default;
  // The panel asks its update service for this device.
  virtual int CheckFirmware(update::CheckSummary* summary) = 0;
  // Writes the package the panel's check offered, which `offered` describes, showing the
  // progress; the end is reported as flash reports it.
  virtual int InstallFirmware(const update::CheckSummary& offered) = 0;
  // Writes `image` (1 to 98,304 bytes), showing the progress.
  virtual int Flash(std::span<const uint8_t> image) = 0;
};

// Runs "update check" or "update install" and returns its exit status; nullopt for any other
// command. With an `owner` the device and the update service are the panel's.
std::optional<int> RunUpdateCommand(const std::string& command,
                                    const std::vector<std::string>& args,
                                    const CommonOptions& options, FirmwareOwner* owner = nullptr);

}  // namespace qz3::ctl

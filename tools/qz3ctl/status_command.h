// qz3ctl status: the device's state in one look: connected, identity, battery, the active
// quick preset and the firmware on offer.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "cli_common.h"
#include "protocol/device_info.h"

namespace qz3::ctl {

class CoreRun;

struct DeviceStatus {
  bool connected = false;
  protocol::DeviceInfo identity;           // the device's own (GBK) texts
  int battery_millivolts = -1;             // -1: not reported yet
  int active_quick_preset = -1;            // -1: none
  std::vector<std::string> quick_presets;  // UTF-8
  // The firmware the update service offers, empty for none; nullopt when nobody asked (the
  // panel asks after each connection; qz3ctl on its own does not).
  std::optional<std::string> firmware_offer;
};

// Prints the status as lines of "name: value", or one JSON object.
void PrintStatus(const DeviceStatus& status, bool json);

// The status of the device qz3ctl opens itself; without a device found, a status that says
// so (kExitOk). Other failures to open or to read the device are their exit statuses.
int DirectStatus(const CommonOptions& options, DeviceStatus* status);

// The lines of --help for this command.
extern const char* const kStatusCommandUsage;

}  // namespace qz3::ctl

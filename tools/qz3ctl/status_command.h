// qz3ctl status: the device's state in one look: connected, identity, battery, the active
// quick preset and the firmware on offer.
#pragma once

#include <map>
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

// The status with what a status bar shows besides: every field by name, and the progress of a
// firmware write.
struct LiveStatus {
  DeviceStatus status;
  std::map<std::string, int> fields;
  int write_progress = -1;  // percent; -1 when no write runs
};

// One line for a waybar custom module (return-type json): text, tooltip, class, percentage.
std::string WaybarLine(const LiveStatus& live);
// `format` with {quick}, {slot}, {battery}, {percentage}, {name}, {firmwareOffer}, {progress}
// and any field's name ({micVol}) filled in; "disconnected" without a device.
std::string FormatLine(const LiveStatus& live, const std::string& format);
// The battery's charge in percent, from its voltage: 3.40 V is 0, 4.20 V is 100.
int BatteryPercent(int millivolts);

// Prints the status as lines of "name: value", or one JSON object.
void PrintStatus(const DeviceStatus& status, bool json);

// The status of the device qz3ctl opens itself; without a device found, a status that says
// so (kExitOk). Other failures to open or to read the device are their exit statuses.
int DirectStatus(const CommonOptions& options, DeviceStatus* status);

}  // namespace qz3::ctl

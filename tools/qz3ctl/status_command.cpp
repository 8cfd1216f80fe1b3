#include "status_command.h"

#include <json/value.h>

#include <cstdio>
#include <iostream>

#include "device_session.h"
#include "runtime/device_locator.h"
#include "text/control_chars.h"
#include "text/gbk.h"

namespace qz3::ctl {

const char* const kStatusCommandUsage = R"(
Status:
  status [--json]           connected or not, the device's identification, battery, the
                            active quick preset and the firmware on offer, in one look
)";

namespace {

// "4.10 V", as the device's battery text reads.
std::string BatteryText(int millivolts) {
  char text[32];
  std::snprintf(text, sizeof text, "%1.2f V", millivolts / 1000.0);
  return text;
}

}  // namespace

void PrintStatus(const DeviceStatus& s, bool json) {
  const auto utf8 = [](std::string_view gbk) { return text::GbkToUtf8(gbk); };
  const protocol::DeviceInfo& id = s.identity;
  if (json) {
    Json::Value out(Json::objectValue);
    out["connected"] = s.connected;
    if (s.connected) {
      out["name"] = utf8(id.name);
      out["model"] = utf8(id.model);
      out["serialNumber"] = utf8(id.serialNumber);
      out["firmwareVersion"] = utf8(id.firmwareVersion);
      out["hardwareVersion"] = utf8(id.hardwareVersion);
      out["batteryMillivolts"] = s.battery_millivolts;
      out["activeQuickPreset"] = s.active_quick_preset;
      out["quickPresets"] = Json::Value(Json::arrayValue);
      for (const std::string& name : s.quick_presets) out["quickPresets"].append(name);
      if (s.firmware_offer) out["firmwareOffer"] = *s.firmware_offer;
    }
    PrintJson(out);
    return;
  }
  const auto line = [](const char* name, const std::string& value) {
    std::cout << name << ": " << text::EscapeControlCharacters(value) << "\n";
  };
  line("connected", s.connected ? "yes" : "no");
  if (!s.connected) return;
  line("name", utf8(id.name));
  line("model", utf8(id.model));
  line("serialNumber", utf8(id.serialNumber));
  line("firmwareVersion", utf8(id.firmwareVersion));
  line("hardwareVersion", utf8(id.hardwareVersion));
  line("battery",
       s.battery_millivolts < 0 ? "not reported yet" : BatteryText(s.battery_millivolts));
  const bool slot = s.active_quick_preset >= 0 &&
                    static_cast<size_t>(s.active_quick_preset) < s.quick_presets.size();
  line("quickPreset", slot ? std::to_string(s.active_quick_preset) + " " +
                                 s.quick_presets[static_cast<size_t>(s.active_quick_preset)]
                           : "none");
  if (s.firmware_offer)
    line("firmwareOffer", s.firmware_offer->empty() ? "none" : *s.firmware_offer);
}

int DirectStatus(const CommonOptions& options, DeviceStatus* status) {
  *status = {};
  if (options.device.empty() && runtime::ListDevices().empty()) return kExitOk;
  CoreRun run(options.timeout, options.trace);
  if (const int rc = run.Open(options.device)) return rc;
  if (const int rc = run.WaitReady()) return rc;
  const session::Session& core = run.core();
  status->connected = true;
  status->identity = core.identity();
  status->battery_millivolts = core.identity().batteryMillivolts;
  status->active_quick_preset = core.model().ActiveQuickPreset();
  for (const std::string& name : core.QuickPresetNames()) {
    status->quick_presets.push_back(text::GbkToUtf8(name));
  }
  return kExitOk;
}

}  // namespace qz3::ctl

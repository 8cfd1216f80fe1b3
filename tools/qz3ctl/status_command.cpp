/*
 * Turns a device's status into output. WaybarLine gives a one-line JSON object with text, tooltip,
 * class and percentage. FormatLine fills {placeholders} in a user format. PrintStatus gives a text
 * or JSON listing. DirectStatus fills a DeviceStatus by opening the device itself rather than
 * asking the panel.
 */
#include "status_command.h"

#include <json/value.h>
#include <json/writer.h>

#include <algorithm>
#include <cstdio>
#include <iostream>

#include "device_session.h"
#include "runtime/device_locator.h"
#include "text/control_chars.h"
#include "text/gbk.h"

namespace qz3::ctl {

namespace {

// "4.10 V", as the device's battery text reads.
std::string BatteryText(int millivolts) {
  char text[32];
  // Millivolts become volts with two decimals: 4100 prints as "4.10 V".
  std::snprintf(text, sizeof text, "%1.2f V", millivolts / 1000.0);
  return text;
}

}  // namespace

// Linear from 3400 mV (0%) to 4200 mV (100%), with integer division and clamping. 3800 gives
// 400·100/800 = 50; 3300 gives -12, clamped to 0.
int BatteryPercent(int millivolts) {
  constexpr int kEmpty = 3400;
  constexpr int kFull = 4200;
  return std::clamp((millivolts - kEmpty) * 100 / (kFull - kEmpty), 0, 100);
}

namespace {

// Below this the bar says low-battery.
constexpr int kLowBatteryPercent = 20;

std::string QuickName(const DeviceStatus& s) {
  // The name is empty when no slot is active (negative) or the index lies past the names list.
  const bool slot = s.active_quick_preset >= 0 &&
                    static_cast<size_t>(s.active_quick_preset) < s.quick_presets.size();
  return slot ? s.quick_presets[static_cast<size_t>(s.active_quick_preset)] : std::string();
}

std::string OneLine(const Json::Value& value) {
  Json::StreamWriterBuilder builder;
  // No indentation keeps the object on one line; emitUTF8 keeps non-ASCII names unescaped.
  builder["indentation"] = "";
  builder["emitUTF8"] = true;
  return Json::writeString(builder, value);
}

}  // namespace

std::string WaybarLine(const LiveStatus& live) {
  const DeviceStatus& s = live.status;
  Json::Value out(Json::objectValue);
  Json::Value classes(Json::arrayValue);
  if (!s.connected) {
    out["text"] = "disconnected";
    out["tooltip"] = "No Orbel connected to qz3-panel";
    classes.append("disconnected");
    out["class"] = classes;
    return OneLine(out);
  }
  // The text is the quick preset name plus "mic N" when micVol is present, e.g. "Live mic 7". A
  // write in progress replaces it entirely with "updating N%".
  const auto mic = live.fields.find("micVol");
  std::string text = QuickName(s);
  if (mic != live.fields.end())
    text += (text.empty() ? "" : " ") + std::string("mic ") + std::to_string(mic->second);
  if (live.write_progress >= 0) text = "updating " + std::to_string(live.write_progress) + "%";
  out["text"] = text;
  std::string tooltip = text::GbkToUtf8(s.identity.name) + " " +
                        text::GbkToUtf8(s.identity.serialNumber) + ", firmware " +
                        text::GbkToUtf8(s.identity.firmwareVersion);
  tooltip += s.battery_millivolts < 0 ? "\nbattery not reported yet"
                                      : "\nbattery " + BatteryText(s.battery_millivolts);
  if (s.firmware_offer && !s.firmware_offer->empty()) {
    tooltip += "\nfirmware " + *s.firmware_offer + " offered";
  }
  out["tooltip"] = tooltip;
  classes.append("connected");
  // A percentage and the low-battery class appear only once the battery has been reported; below
  // 20% the class is added.
  if (s.battery_millivolts >= 0) {
    const int percent = BatteryPercent(s.battery_millivolts);
    out["percentage"] = percent;
    if (percent < kLowBatteryPercent) classes.append("low-battery");
  }
  if (live.write_progress >= 0) classes.append("updating");
  out["class"] = classes;
  return OneLine(out);
}

// Known {key} placeholders are replaced. An unknown key or an unclosed brace is copied one
// character at a time, and substituted values are not scanned again. "{quick} {percentage}%" may
// give "Live 50%"; {slot} is 1-based.
std::string FormatLine(const LiveStatus& live, const std::string& format) {
  const DeviceStatus& s = live.status;
  if (!s.connected) return "disconnected";
  std::map<std::string, std::string> values;
  for (const auto& [name, value] : live.fields) values[name] = std::to_string(value);
  values["quick"] = QuickName(s);
  values["slot"] = s.active_quick_preset < 0 ? "" : std::to_string(s.active_quick_preset + 1);
  values["battery"] = s.battery_millivolts < 0 ? "" : BatteryText(s.battery_millivolts);
  values["percentage"] =
      s.battery_millivolts < 0 ? "" : std::to_string(BatteryPercent(s.battery_millivolts));
  values["name"] = text::GbkToUtf8(s.identity.name);
  values["firmwareOffer"] = s.firmware_offer.value_or("");
  values["progress"] = live.write_progress < 0 ? "" : std::to_string(live.write_progress);
  std::string out;
  for (size_t i = 0; i < format.size();) {
    const size_t close = format[i] == '{' ? format.find('}', i) : std::string::npos;
    const auto value = close == std::string::npos
                           ? values.end()
                           : values.find(format.substr(i + 1, close - i - 1));
    if (value == values.end()) {
      out += format[i++];
      continue;
    }
    out += value->second;
    i = close + 1;
  }
  // Escaping happens after substitution, so control characters in names cannot reach the terminal
  // raw.
  return text::EscapeControlCharacters(out);
}

void PrintStatus(const DeviceStatus& s, bool json) {
  const auto utf8 = [](std::string_view gbk) { return text::GbkToUtf8(gbk); };
  const protocol::DeviceInfo& id = s.identity;
  // When disconnected, the JSON object holds only "connected"; firmwareOffer appears only when the
  // optional is set.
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
  // The text form prints the slot 0-based, unlike FormatLine's {slot}, and "none" when the index
  // is out of range.
  const bool slot = s.active_quick_preset >= 0 &&
                    static_cast<size_t>(s.active_quick_preset) < s.quick_presets.size();
  line("quickPreset", slot ? std::to_string(s.active_quick_preset) + " " +
                                 s.quick_presets[static_cast<size_t>(s.active_quick_preset)]
                           : "none");
  if (s.firmware_offer)
    line("firmwareOffer", s.firmware_offer->empty() ? "none" : *s.firmware_offer);
}

// The status is reset first. With no device named and none found, this returns success with
// connected left false and opens nothing.
int DirectStatus(const CommonOptions& options, DeviceStatus* status) {
  *status = {};
  if (options.device.empty() && runtime::ListDevices().empty()) return kExitOk;
  CoreRun run(options.timeout, options.trace);
  if (const int rc = run.Open(options.device)) return rc;
  if (const int rc = run.WaitReady()) return rc;
  const session::Session& core = run.core();
  status->connected = true;
  status->identity = core.identity();
  // The battery reading is taken from the identity the core received.
  status->battery_millivolts = core.identity().batteryMillivolts;
  status->active_quick_preset = core.model().ActiveQuickPreset();
  for (const std::string& name : core.QuickPresetNames()) {
    status->quick_presets.push_back(text::GbkToUtf8(name));
  }
  return kExitOk;
}

}  // namespace qz3::ctl

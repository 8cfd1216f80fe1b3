/*
 * Lists the catalogue's record fields, either as tab-separated lines or as one JSON object. Each
 * field is marked supported or not when a firmware version is known. The version comes from the
 * panel's callback when one is given; otherwise the device is opened and the code waits for it to
 * identify itself. When no version is known, support is left out of every entry.
 */
#include "fields_command.h"

#include <json/value.h>

#include <iostream>
#include <map>

#include "device_session.h"
#include "protocol/device_info.h"
#include "protocol/mfi.h"
#include "runtime/device_locator.h"
#include "text/gbk.h"

namespace qz3::ctl {

namespace {

using protocol::RecordKind;

std::string RangeText(const protocol::FieldSpec& f) {
  return std::to_string(f.min) + ".." + std::to_string(f.max);
}

// Turns a packed three-digit number into dotted form: 105 gives "above 1.0.5" (105/100, 105/10%10,
// 105%10), and 0 gives "any".
std::string NeedsText(int newer_than) {
  if (newer_than == 0) return "any";
  return "above " + std::to_string(newer_than / 100) + "." + std::to_string(newer_than / 10 % 10) +
         "." + std::to_string(newer_than % 10);
}

// The firmware version of the device, when one is present and answers.
std::optional<std::string> ConnectedFirmware(const CommonOptions& options) {
  // With no device named and none listed, it returns before building a CoreRun, so nothing is
  // opened and no time-out is waited out.
  if (options.device.empty() && runtime::ListDevices().empty()) return std::nullopt;
  CoreRun run(options.timeout, options.trace);
  if (run.Open(options.device) != kExitOk) return std::nullopt;
  if (run.WaitIdentified() != kExitOk) return std::nullopt;
  return run.core().identity().firmwareVersion;
}

}  // namespace

std::optional<int> RunFieldsCommand(const std::string& command,
                                    const std::vector<std::string>& args,
                                    const CommonOptions& options,
                                    const PanelFirmware& panel_firmware) {
  if (command != "fields") return std::nullopt;
  if (!args.empty()) return UsageError("fields takes no arguments");
  const std::optional<std::string> firmware =
      panel_firmware ? panel_firmware() : ConnectedFirmware(options);
  // The warning is given only for a named device. With none named, a missing version prints
  // nothing and support is simply left out.
  if (!options.device.empty() && !firmware) {
    std::cerr << "qz3ctl: the device did not identify itself; support is not shown\n";
  }

  Json::Value list(Json::arrayValue);
  for (const FieldInfo& f : FieldCatalog()) {
    std::optional<bool> supported;
    // supported stays empty without a version, which drops both the text column and the JSON
    // member. Fields with newer_than 0 count as supported on any version.
    if (firmware)
      supported = f.newer_than == 0 || protocol::FirmwareNewerThan(*firmware, f.newer_than);
    if (options.json) {
      Json::Value item(Json::objectValue);
      item["name"] = std::string(f.spec->name);
      item["record"] = std::string(protocol::RecordName(f.record));
      item["offset"] = static_cast<Json::UInt>(f.spec->offset);
      item["count"] = static_cast<Json::UInt>(f.spec->count);
      item["min"] = f.spec->min;
      item["max"] = f.spec->max;
      item["meaning"] = std::string(f.meaning);
      item["firmware"] = NeedsText(f.newer_than);
      if (supported) item["supported"] = *supported;
      list.append(item);
      continue;
    }
    std::string name(f.spec->name);
    // Array fields show their index range: count 4 gives name[0..3].
    if (f.spec->count > 1) name += "[0.." + std::to_string(f.spec->count - 1) + "]";
    std::cout << name << "\t" << protocol::RecordName(f.record) << "\t" << RangeText(*f.spec)
              << "\t" << f.meaning << "\tfirmware " << NeedsText(f.newer_than);
    if (supported) std::cout << (*supported ? "\tsupported" : "\tnot supported");
    std::cout << "\n";
  }
  if (options.json) {
    Json::Value out(Json::objectValue);
    // The firmware text is converted from GBK to UTF-8 before it goes into the JSON; the text
    // output never prints it.
    if (firmware) out["firmwareVersion"] = text::GbkToUtf8(*firmware);
    out["fields"] = list;
    PrintJson(out);
  }
  return kExitOk;
}

}  // namespace qz3::ctl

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

const char* const kFieldsCommandUsage = R"(
Fields:
  fields [--json]           every record field: its record, valid raw range, what the raw
                            value means, and the firmware it needs; with a device present
                            (or --device), whether that device's firmware has it
)";

namespace {

using protocol::RecordKind;

// Firmware 1.0.1 and older has no noise reduction (bytes 20 to 22 of the Advanced record).

const std::map<std::string_view, std::string_view>& Meanings() {
  static const std::map<std::string_view, std::string_view> meanings = {
      {"rebvol", "reverb volume, shown as is"},
      {"wet", "reverb wet level, shown as is"},
      {"type", "reverb type, shown as is"},
      {"delay", "reverb delay, shown as is"},
      {"hpfCutoff", "reverb high cut, shown as is"},
      {"lpfCutoff", "reverb low cut, shown as is"},
      {"effectSwitch", "voice effect: 0 none, 1 auto-tune, 2 voice change"},
      {"effectPitch", "voice change pitch, shown as -12..+12 (raw - 12)"},
      {"effectTone", "auto-tune key: 0 C, 1 C#, 2 D ... 11 B"},
      {"toneCent", "auto-tune strength, shown as is"},
      {"eqSwitch", "equaliser: 0 off, 1 on"},
      {"eqGain",
       "equaliser gain of the bands 100, 250, 500, 750, 1K, 1.5K, 2K Hz, shown as -24..+24 dB "
       "(raw - 24)"},
      {"effectState", "active quick preset, 0 to 5"},
      {"monitorVol", "monitor volume, shown as is"},
      {"micVol", "microphone volume, shown as is"},
      {"musicVol", "accompaniment volume, shown as is"},
      {"liveVol", "live output volume, shown as is (the window allows 0..16 up to firmware 1.0.0)"},
      {"dodgeSwitch", "ducking: 0 off, 1 on"},
      {"dodgeThreshold", "ducking threshold, shown as is"},
      {"dodgeSpeed", "ducking speed, shown as is"},
      {"dodgeLevel", "ducking level, shown as is"},
      {"accompany", "accompaniment standard: 0 national (国标), 1 Hong Kong (港标)"},
      {"auto_poweroff", "automatic power-off: 0 off, 1 on"},
      {"auto_poweroff_time", "minutes before the automatic power-off"},
      {"promptSwitch", "prompt tone: 0 off, 1 and 2 on"},
      {"autoTouchApp", "device setting without a control, kept as reported"},
      {"micSwitch", "microphone capsule: 0 automatic, 1 top, 2 front"},
      {"sample_rate", "device setting without a control, kept as reported"},
      {"chargeSwitch", "charge switch as the device reports it (qz3ctl charge sets it)"},
      {"gestureSwitch", "device setting without a control, kept as reported"},
      {"erfan", "ear return: 0 off, 1 on"},
      {"doubleLiveSwitch", "device setting without a control, kept as reported"},
      {"denoise_switch", "noise reduction: 0 off, 1 on"},
      {"denoise_thr", "noise reduction range, shown as is"},
      {"noise_ctr", "noise floor range, shown as is"},
      {"texiaoVol", "host-effect pad volume, shown as is"},
      {"texiaoIdx", "clip number 1 to 36 of each of the six host-effect pads"},
  };
  return meanings;
}

std::string RangeText(const protocol::FieldSpec& f) {
  return std::to_string(f.min) + ".." + std::to_string(f.max);
}

std::string NeedsText(int newer_than) {
  if (newer_than == 0) return "any";
  return "above " + std::to_string(newer_than / 100) + "." + std::to_string(newer_than / 10 % 10) +
         "." + std::to_string(newer_than % 10);
}

// The firmware version of the device, when one is present and answers.
std::optional<std::string> ConnectedFirmware(const CommonOptions& options) {
  if (options.device.empty() && runtime::ListDevices().empty()) return std::nullopt;
  CoreRun run(options.timeout, options.trace);
  if (run.Open(options.device) != kExitOk) return std::nullopt;
  if (run.WaitIdentified() != kExitOk) return std::nullopt;
  return run.core().identity().firmwareVersion;
}

}  // namespace

std::vector<FieldInfo> FieldCatalog() {
  std::vector<FieldInfo> out;
  for (RecordKind kind : {RecordKind::kSetting, RecordKind::kAdvanced, RecordKind::kTexiao}) {
    for (const protocol::FieldSpec& f : protocol::FieldsOf(kind)) {
      const auto meaning = Meanings().find(f.name);
      const bool noise =
          kind == RecordKind::kAdvanced && f.offset >= protocol::kAdvancedLegacyLength;
      out.push_back({kind, &f, meaning == Meanings().end() ? std::string_view() : meaning->second,
                     noise ? protocol::kExtendedRecordsFirmware : 0});
    }
  }
  return out;
}

std::optional<int> RunFieldsCommand(const std::string& command,
                                    const std::vector<std::string>& args,
                                    const CommonOptions& options) {
  if (command != "fields") return std::nullopt;
  if (!args.empty()) return UsageError("fields takes no arguments");
  const std::optional<std::string> firmware = ConnectedFirmware(options);
  if (!options.device.empty() && !firmware) {
    std::cerr << "qz3ctl: the device did not identify itself; support is not shown\n";
  }

  Json::Value list(Json::arrayValue);
  for (const FieldInfo& f : FieldCatalog()) {
    std::optional<bool> supported;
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
    if (f.spec->count > 1) name += "[0.." + std::to_string(f.spec->count - 1) + "]";
    std::cout << name << "\t" << protocol::RecordName(f.record) << "\t" << RangeText(*f.spec)
              << "\t" << f.meaning << "\tfirmware " << NeedsText(f.newer_than);
    if (supported) std::cout << (*supported ? "\tsupported" : "\tnot supported");
    std::cout << "\n";
  }
  if (options.json) {
    Json::Value out(Json::objectValue);
    if (firmware) out["firmwareVersion"] = text::GbkToUtf8(*firmware);
    out["fields"] = list;
    PrintJson(out);
  }
  return kExitOk;
}

}  // namespace qz3::ctl

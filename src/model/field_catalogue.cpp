/*
 * Builds a flat list of every field of the Setting, Advanced and Texiao records, in that record
 * order and in the order FieldsOf yields each record's fields. Each entry pairs the protocol's
 * field spec with a short meaning, found by the field's name in Meanings(), and with the firmware
 * level the field needs. A name missing from the map gets an empty meaning rather than an error.
 * Advanced fields that start at or beyond the legacy record length carry kExtendedRecordsFirmware.
 * Every other field carries 0, which stands for every firmware.
 */
#include "model/field_catalogue.h"

#include <map>
#include <string_view>

namespace qz3::model {
namespace {

using protocol::RecordKind;

// Firmware 1.0.1 and older has no noise reduction (bytes 20 to 22 of the Advanced record).

const std::map<std::string_view, std::string_view>& Meanings() {
  // Built once, on the first call, as a function-local static. The keys and values view string
  // literals, so the views stay valid for the whole run.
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

}  // namespace

// Each call builds a new vector, so callers may keep or change their copy freely.
std::vector<FieldInfo> FieldCatalog() {
  std::vector<FieldInfo> out;
  for (RecordKind kind : {RecordKind::kSetting, RecordKind::kAdvanced, RecordKind::kTexiao}) {
    // The stored pointer is the address of the spec inside whatever FieldsOf returns. Meanings are
    // matched by the spec's name, so the map's keys must spell the protocol's field names exactly.
    for (const protocol::FieldSpec& f : protocol::FieldsOf(kind)) {
      const auto meaning = Meanings().find(f.name);
      // Only the Advanced record has a legacy length. A field of another record, or an Advanced
      // field that begins before that length, needs no particular firmware.
      const bool noise =
          kind == RecordKind::kAdvanced && f.offset >= protocol::kAdvancedLegacyLength;
      // A field with no entry in the map gets an empty string_view.
      out.push_back({kind, &f, meaning == Meanings().end() ? std::string_view() : meaning->second,
                     noise ? protocol::kExtendedRecordsFirmware : 0});
    }
  }
  return out;
}

}  // namespace qz3::model

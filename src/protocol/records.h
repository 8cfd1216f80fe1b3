// The device's three parameter records: one unsigned byte per field, copied by value.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace qz3::protocol {

inline constexpr size_t kSettingLength = 18;
inline constexpr size_t kAdvancedLength = 23;
// Firmware 1.0.1 and older report and take only the first 20 bytes of the Advanced record.
inline constexpr size_t kAdvancedLegacyLength = 20;
inline constexpr size_t kTexiaoLength = 7;

using SettingRecord = std::array<uint8_t, kSettingLength>;
using AdvancedRecord = std::array<uint8_t, kAdvancedLength>;
using TexiaoRecord = std::array<uint8_t, kTexiaoLength>;

// Byte offsets, named as the device names its fields.
namespace setting {
enum : size_t {
  rebvol = 0,
  wet = 1,
  type = 2,
  delay = 3,
  hpfCutoff = 4,
  lpfCutoff = 5,
  effectSwitch = 6,
  effectPitch = 7,
  effectTone = 8,
  toneCent = 9,
  eqSwitch = 10,
  eqGain = 11,  // seven bands, 11..17
};
inline constexpr size_t kEqBands = 7;
}  // namespace setting

namespace advanced {
enum : size_t {
  effectState = 0,
  monitorVol = 1,
  micVol = 2,
  musicVol = 3,
  liveVol = 4,
  dodgeSwitch = 5,
  dodgeThreshold = 6,
  dodgeSpeed = 7,
  dodgeLevel = 8,
  accompany = 9,
  auto_poweroff = 10,
  auto_poweroff_time = 11,
  promptSwitch = 12,
  autoTouchApp = 13,
  micSwitch = 14,
  sample_rate = 15,
  chargeSwitch = 16,
  gestureSwitch = 17,
  erfan = 18,
  doubleLiveSwitch = 19,
  denoise_switch = 20,
  denoise_thr = 21,
  noise_ctr = 22,
};
}  // namespace advanced

namespace texiao {
enum : size_t {
  texiaoVol = 0,
  texiaoIdx = 1,  // six pads, 1..6
};
inline constexpr size_t kPads = 6;
}  // namespace texiao
// The clips a pad can play and a try-listen can sound, numbered from 1.
inline constexpr int kClipCount = 36;

// One field (or one array of equal fields) of a record, with its valid range and the error
// number its validation reports. Arrays report error, error - 1, ... for their elements.
struct FieldSpec {
  std::string_view name;
  size_t offset;
  size_t count;  // 1 for plain fields
  uint8_t min;
  uint8_t max;
  int error;
};

enum class RecordKind { kSetting, kAdvanced, kTexiao };

// Fields in byte order, as the JSON of the command line and the tests name them.
std::span<const FieldSpec> FieldsOf(RecordKind kind);
std::string_view RecordName(RecordKind kind);  // "setting", "advanced", "texiao"

// 0 when every field is valid, otherwise the (negative) error number of the first failing field
// in the order of the error numbers.
int ValidateSetting(std::span<const uint8_t, kSettingLength> r);
// Bytes 20..22 are checked only when `extended` (firmware above 1.0.1).
int ValidateAdvanced(std::span<const uint8_t, kAdvancedLength> r, bool extended);
int ValidateTexiao(std::span<const uint8_t, kTexiaoLength> r);

}  // namespace qz3::protocol

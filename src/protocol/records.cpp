/*
 * Describes each of the three parameter records as a table of fields (byte offset, element count,
 * allowed range, error number) and checks raw record bytes against those tables. FieldsOf and
 * RecordName expose the tables and record names by kind. The three Validate functions pass a
 * record to one shared Validate, together with how many leading bytes count. Validate walks every
 * element of every field and reports the failing error number nearest zero, or 0 when every
 * checked byte is in range.
 */
#include "protocol/records.h"

#include <algorithm>

namespace qz3::protocol {
namespace {

// Fields of the 18-byte Setting record; eqGain covers the seven bytes 11..17, whose elements
// report -12 down to -18.
constexpr FieldSpec kSettingFields[] = {
    {"rebvol", setting::rebvol, 1, 0, 16, -1},
    {"wet", setting::wet, 1, 0, 16, -2},
    {"type", setting::type, 1, 0, 6, -3},
    {"delay", setting::delay, 1, 1, 20, -4},
    {"hpfCutoff", setting::hpfCutoff, 1, 1, 20, -6},
    {"lpfCutoff", setting::lpfCutoff, 1, 1, 20, -5},
    {"effectSwitch", setting::effectSwitch, 1, 0, 2, -7},
    {"effectPitch", setting::effectPitch, 1, 0, 24, -8},
    {"effectTone", setting::effectTone, 1, 0, 11, -9},
    {"toneCent", setting::toneCent, 1, 0, 20, -10},
    {"eqSwitch", setting::eqSwitch, 1, 0, 1, -11},
    {"eqGain", setting::eqGain, setting::kEqBands, 0, 48, -12},
};

// Fields of the 23-byte Advanced record; the last three lie past the 20 bytes that are checked
// when the record is not extended.
constexpr FieldSpec kAdvancedFields[] = {
    {"effectState", advanced::effectState, 1, 0, 5, -1},
    {"monitorVol", advanced::monitorVol, 1, 0, 16, -2},
    {"micVol", advanced::micVol, 1, 0, 16, -3},
    {"musicVol", advanced::musicVol, 1, 0, 16, -4},
    {"liveVol", advanced::liveVol, 1, 0, 24, -5},
    {"dodgeSwitch", advanced::dodgeSwitch, 1, 0, 1, -6},
    {"dodgeThreshold", advanced::dodgeThreshold, 1, 1, 8, -7},
    {"dodgeSpeed", advanced::dodgeSpeed, 1, 1, 8, -8},
    {"dodgeLevel", advanced::dodgeLevel, 1, 1, 8, -9},
    {"accompany", advanced::accompany, 1, 0, 1, -10},
    {"auto_poweroff", advanced::auto_poweroff, 1, 0, 1, -11},
    {"auto_poweroff_time", advanced::auto_poweroff_time, 1, 1, 20, -12},
    {"promptSwitch", advanced::promptSwitch, 1, 0, 2, -13},
    {"autoTouchApp", advanced::autoTouchApp, 1, 0, 1, -14},
    {"micSwitch", advanced::micSwitch, 1, 0, 2, -15},
    {"sample_rate", advanced::sample_rate, 1, 0, 1, -16},
    {"chargeSwitch", advanced::chargeSwitch, 1, 0, 3, -17},
    {"gestureSwitch", advanced::gestureSwitch, 1, 0, 1, -18},
    {"erfan", advanced::erfan, 1, 0, 1, -19},
    {"doubleLiveSwitch", advanced::doubleLiveSwitch, 1, 0, 1, -20},
    {"denoise_switch", advanced::denoise_switch, 1, 0, 1, -21},
    {"denoise_thr", advanced::denoise_thr, 1, 0, 16, -22},
    {"noise_ctr", advanced::noise_ctr, 1, 0, 16, -22},
};

// The Texiao record: one volume byte, then six pad bytes, each naming a clip from 1 to kClipCount.
constexpr FieldSpec kTexiaoFields[] = {
    {"texiaoVol", texiao::texiaoVol, 1, 0, 9, -1},
    {"texiaoIdx", texiao::texiaoIdx, texiao::kPads, 1, kClipCount, -2},
};

// Error number of element i of an array field.
int ElementError(const FieldSpec& f, size_t i) {
  // Example: eqGain has error -12, so its element 3, byte 14, reports -15.
  return f.error - static_cast<int>(i);
}

// The fields are checked in the order of their error numbers (-1 first). The tables are in byte
// order, which differs from that only for hpfCutoff/lpfCutoff, so the first failing field is the
// failing one whose error number is nearest to zero.
int Validate(std::span<const FieldSpec> fields, std::span<const uint8_t> r, size_t valid_bytes) {
  int first_error = 0;
  for (const FieldSpec& f : fields) {
    for (size_t i = 0; i < f.count; ++i) {
      const size_t at = f.offset + i;
      // Bytes at or past valid_bytes are skipped, so a legacy Advanced record of 20 bytes never
      // fails on its bytes 20..22.
      if (at >= valid_bytes) continue;
      if (r[at] < f.min || r[at] > f.max) {
        const int e = ElementError(f, i);
        // Example: when hpfCutoff (-6) and lpfCutoff (-5) both fail, hpfCutoff is met first and
        // sets -6, then -5 is greater and replaces it.
        if (first_error == 0 || e > first_error) first_error = e;
      }
    }
  }
  return first_error;
}

}  // namespace

std::span<const FieldSpec> FieldsOf(RecordKind kind) {
  switch (kind) {
    case RecordKind::kSetting:
      return kSettingFields;
    case RecordKind::kAdvanced:
      return kAdvancedFields;
    case RecordKind::kTexiao:
      return kTexiaoFields;
  }
  // Reached only for a value outside the named kinds; the empty span holds no fields.
  return {};
}

std::string_view RecordName(RecordKind kind) {
  switch (kind) {
    case RecordKind::kSetting:
      return "setting";
    case RecordKind::kAdvanced:
      return "advanced";
    case RecordKind::kTexiao:
      return "texiao";
  }
  return {};
}

int ValidateSetting(std::span<const uint8_t, kSettingLength> r) {
  return Validate(kSettingFields, r, kSettingLength);
}

int ValidateAdvanced(std::span<const uint8_t, kAdvancedLength> r, bool extended) {
  // Passing the legacy length as the count of valid bytes is what leaves bytes 20..22 unchecked.
  return Validate(kAdvancedFields, r, extended ? kAdvancedLength : kAdvancedLegacyLength);
}

int ValidateTexiao(std::span<const uint8_t, kTexiaoLength> r) {
  return Validate(kTexiaoFields, r, kTexiaoLength);
}

}  // namespace qz3::protocol

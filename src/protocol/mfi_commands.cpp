// Application commands and the device's replies inside the accessory data session.
#include <algorithm>
#include <cstdio>
#include <string>

#include "link/wire.h"
#include "protocol/mfi.h"

namespace qz3::protocol {
namespace {

using namespace link;  // opcodes and payload layouts

// These checks tie each record type's byte count to the wire length that the builders and parsers
// below copy, so a mismatch stops the build instead of copying a wrong number of bytes.
static_assert(kSettingBytes == kSettingLength && kAdvancedBytes == kAdvancedLength &&
              kAdvancedLegacyBytes == kAdvancedLegacyLength && kTexiaoBytes == kTexiaoLength);
static_assert(kPresetSlotCount == kPresetSlots && kPresetNameBytes == kPresetNameMax);

}  // namespace

// The view ends at the first zero byte, or covers the whole array when there is none; it points
// into this object and lives only as long as it does.
std::string_view PresetName::text() const {
  const auto end = std::find(name.begin(), name.end(), 0);
  return {reinterpret_cast<const char*>(name.data()), static_cast<size_t>(end - name.begin())};
}

void mfi::BuildBare(const StateRow& row) {
  BuildEaPacket(std::span(&row.opcode, 1));
}

void mfi::BuildGetPara(const StateRow& row) {
  std::array<uint8_t, getpara::kSize> payload{row.opcode};
  // The layout byte asks for the newer record layout (2) only when the firmware is newer than
  // kExtendedRecordsFirmware, and for layout 1 otherwise.
  payload[getpara::kLayout] = FirmwareNewerThan(kExtendedRecordsFirmware) ? 2 : 1;
  BuildEaPacket(payload);
}

void mfi::BuildSetPara(const StateRow& row) {
  std::array<uint8_t, setpara::kSize> payload{row.opcode};
  std::copy(txSetting_.begin(), txSetting_.end(), payload.begin() + setpara::kRecord);
  BuildEaPacket(payload);
}

void mfi::BuildSwitch(const StateRow& row) {
  // One builder serves both switch commands: the row's opcode picks whether mixSwitch_ or
  // chargeSwitch_ is sent.
  const bool on = (row.opcode == kOpSetMix ? mixSwitch_ : chargeSwitch_) != 0;
  std::array<uint8_t, onoff::kSize> payload{row.opcode};
  std::ranges::copy(on ? onoff::kOn : onoff::kOff, payload.begin() + onoff::kFlag);
  BuildEaPacket(payload);
}

void mfi::BuildSetRepPara(const StateRow& row) {
  // The array has room for the longest name, but only the header and the real name are sent. For
  // example, a 4-byte name sends setreppara::kName + 4 bytes.
  std::array<uint8_t, setreppara::kName + kPresetNameMax> payload{row.opcode};
  payload[setreppara::kSlot] = repSlot_;
  payload[setreppara::kRecordLength] = static_cast<uint8_t>(kSettingLength);
  payload[setreppara::kNameLength] = repNameLength_;
  std::copy(repSetting_.begin(), repSetting_.end(), payload.begin() + setreppara::kRecord);
  std::copy_n(repName_.begin(), repNameLength_, payload.begin() + setreppara::kName);
  BuildEaPacket(std::span(payload).first(setreppara::kName + repNameLength_));
}

void mfi::BuildSetAdvanced(const StateRow& row) {
  // Older firmware takes 20 bytes; the command keeps its 24-byte size with zeros.
  std::array<uint8_t, setadvanced::kSize> payload{row.opcode};
  // The length is chosen the same way OnParams and SendAdvanced choose it, so what was validated
  // is what gets sent.
  const size_t n =
      FirmwareNewerThan(kExtendedRecordsFirmware) ? kAdvancedLength : kAdvancedLegacyLength;
  std::copy_n(txAdvanced_.begin(), n, payload.begin() + setadvanced::kRecord);
  BuildEaPacket(payload);
}

void mfi::BuildTryListen(const StateRow& row) {
  std::array<uint8_t, trylisten::kSize> payload{row.opcode};
  payload[trylisten::kEffect] = tryListen_;
  BuildEaPacket(payload);
}

void mfi::BuildSetTexiao(const StateRow& row) {
  std::array<uint8_t, settexiao::kSize> payload{row.opcode};
  std::copy(txTexiao_.begin(), txTexiao_.end(), payload.begin() + settexiao::kRecord);
  BuildEaPacket(payload);
}

// A non-zero validation code is returned as it is, and nothing is stored or sent. On success,
// Enter first drops any command still waiting for its acknowledgement. The counter only numbers
// the trace lines.
int mfi::SendSetting(const SettingRecord& record) {
  if (const int v = ValidateSetting(record)) return v;
  txSetting_ = record;
  Enter(kStateSetPara);
  TraceLine(trace_, "mfiSetPara(%d)\n", setparaCounter_++);
  return 0;
}

int mfi::SendAdvanced(const AdvancedRecord& record) {
  if (const int v = ValidateAdvanced(record, FirmwareNewerThan(kExtendedRecordsFirmware))) return v;
  txAdvanced_ = record;
  Enter(kStateSetAdvanced);
  return 0;
}

int mfi::SendTexiao(const TexiaoRecord& record) {
  if (const int v = ValidateTexiao(record)) return v;
  txTexiao_ = record;
  Enter(kStateSetTexiao);
  return 0;
}

bool mfi::ReplaceQuickPreset(const SettingRecord& record, std::span<const uint8_t> name, int slot) {
  // The slot must lie in 0 to kPresetSlots - 1, and the name may be no longer than the 10-byte
  // field; otherwise nothing is stored.
  if (name.size() > kPresetNameMax || slot < 0 || slot >= static_cast<int>(kPresetSlots)) {
    return false;
  }
  repSetting_ = record;
  repSlot_ = static_cast<uint8_t>(slot);
  repNameLength_ = static_cast<uint8_t>(name.size());
  // The buffer is cleared so no bytes from an earlier, longer name stay behind the new one.
  repName_.fill(0);
  std::copy(name.begin(), name.end(), repName_.begin());
  Enter(kStateSetRepPara);
  return true;
}

bool mfi::SetMixSwitch(int on) {
  // Only 0 and 1 are accepted. A value such as 2 returns false and sends nothing.
  if (on != 0 && on != 1) return false;
  mixSwitch_ = static_cast<uint8_t>(on);
  Enter(kStateSetMix);
  return true;
}

bool mfi::SetChargeSwitch(int on) {
  if (on != 0 && on != 1) return false;
  chargeSwitch_ = static_cast<uint8_t>(on);
  Enter(kStateSetCharge);
  return true;
}

bool mfi::TryListen(int effect) {
  // Effects are numbered from 1 to kClipCount; 0 is refused.
  if (effect < 1 || effect > kClipCount) return false;
  tryListen_ = static_cast<uint8_t>(effect);
  Enter(kStateTryListen);
  return true;
}

void mfi::OnReply(std::span<const uint8_t> p) {
  switch (p[kOpcode]) {
    case kReplyBattery: {
      if (p.size() < battery::kSize) return;
      // The value counts hundredths of a volt. For example, 412 gives "4.12 V" and 4120
      // millivolts.
      const int value = ReadLe16(p, battery::kValue);
      char text[32];
      std::snprintf(text, sizeof text, "%1.2f V", value / 100.0);
      info_.batteryText = text;
      info_.batteryMillivolts = value * 10;
      Notify(kNotifyBattery, 1);
      break;
    }
    case kReplyParams:
      OnParams(p);
      break;
    case kReplyCpSerial: {
      // The text ends at the first zero byte, after 30 bytes, or where the reply ends.
      const auto text =
          p.subspan(cpserial::kText, std::min(p.size() - cpserial::kText, cpserial::kMaxText));
      info_.cpSerial.assign(text.begin(), std::find(text.begin(), text.end(), 0));
      // Bring-up goes on in order: CP serial, then preset names, then parameters.
      Enter(kStateGetParaName);
      Notify(kNotifyCpSerial, 1);
      break;
    }
    case kReplyPresetNames:
      OnPresetNames(p);
      break;
    default:
      // Opcodes outside the firmware reply range that match no case above are ignored.
      if (p[kOpcode] >= kFirstFirmwareReply && p[kOpcode] <= kLastFirmwareReply) {
        OnFirmwareReply(p);
      }
      break;
  }
}

void mfi::OnParams(std::span<const uint8_t> p) {
  // The device may send its parameters on its own at any time. Before its identification the
  // firmware version, and with it the advanced record's length, is unknown: such a report
  // would be refused as malformed and end the bring-up. The bring-up asks for them anyway.
  if (p.size() < params::kSetting || state_ < kStateIdentificationAccepted) return;
  // The advanced record's length depends on the firmware, and with it the offset of the texiao
  // record that follows it.
  const size_t advanced_length =
      FirmwareNewerThan(kExtendedRecordsFirmware) ? kAdvancedLength : kAdvancedLegacyLength;
  // The announced lengths are the reply's constant fields.
  const bool lengths_ok = p[params::kSettingLength] == kSettingLength &&
                          p[params::kAdvancedLength] == advanced_length &&
                          p[params::kTexiaoLength] == kTexiaoLength;
  // With correct lengths but too few bytes, paramsReceived_ stays unset and the state is left as
  // it is.
  if (lengths_ok && p.size() < params::SizeFor(advanced_length))
    return;  // cut short: wait for the device to send again

  // The flag is set before validation, so a malformed report still counts as received.
  paramsReceived_ = true;
  if (!lengths_ok) {
    Fail(ErrorKind::kParamsLength, 0);
    return;
  }

  // The records are checked in order and the first failure stops the work. Records already checked
  // stay stored: a bad advanced record leaves the new rxSetting_ in place.
  SettingRecord setting{};
  std::copy_n(p.begin() + params::kSetting, kSettingLength, setting.begin());
  if (const int v = ValidateSetting(setting)) {
    Fail(ErrorKind::kParamsSetting, v);
    return;
  }
  rxSetting_ = setting;

  AdvancedRecord advanced{};
  std::copy_n(p.begin() + params::kAdvanced, advanced_length, advanced.begin());
  if (const int v = ValidateAdvanced(advanced, advanced_length == kAdvancedLength)) {
    Fail(ErrorKind::kParamsAdvanced, v);
    return;
  }
  rxAdvanced_ = advanced;

  TexiaoRecord texiao{};
  // The texiao record starts right after the advanced record, whose length was chosen above.
  std::copy_n(p.begin() + static_cast<std::ptrdiff_t>(params::kAdvanced + advanced_length),
              kTexiaoLength, texiao.begin());
  if (const int v = ValidateTexiao(texiao)) {
    Fail(ErrorKind::kParamsTexiao, v);
    return;
  }
  rxTexiao_ = texiao;

  // Only a report that answers getpara ends that state; a report the device sends on its own
  // leaves the current state as it is.
  if (state_ == kStateGetPara) state_ = kStateIdle;
  Notify(kNotifyParams, 1);
}

void mfi::OnPresetNames(std::span<const uint8_t> p) {
  if (p.size() < presetnames::kSize) return;
  const auto lengths = p.subspan(presetnames::kLengths, kPresetSlots);
  for (size_t i = 0; i < kPresetSlots; ++i) {
    // Every slot is cleared and given the length byte from the reply, even a length larger than
    // the name field.
    presetNames_[i] = PresetName{};
    presetNames_[i].length = lengths[i];
  }
  // The names are taken only when the first three lengths are sane. Each name has 10 bytes in
  // the reply, so no more than that is ever copied, whatever its length byte says.
  if (lengths[0] <= kPresetNameMax && lengths[1] <= kPresetNameMax &&
      lengths[2] <= kPresetNameMax) {
    // When any of the first three lengths is too large, no names are copied, but the lengths stay
    // as set.
    for (size_t i = 0; i < kPresetSlots; ++i) {
      const size_t n = std::min<size_t>(lengths[i], kPresetNameMax);
      std::copy_n(p.begin() + static_cast<std::ptrdiff_t>(presetnames::NameAt(i)), n,
                  presetNames_[i].name.begin());
    }
  }
  // The parameters are asked for after the names, which continues bring-up and also follows any
  // later names report.
  Enter(kStateGetPara);
  Notify(kNotifyPresetNames, 1);
}

}  // namespace qz3::protocol

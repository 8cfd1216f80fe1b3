// Application commands and the device's replies inside the accessory data session.
#include <algorithm>
#include <cstdio>
#include <string>

#include "protocol/mfi.h"

namespace qz3::protocol {
namespace {

constexpr uint8_t kOpSetPara = 0x01;
constexpr uint8_t kOpGetPara = 0x02;
constexpr uint8_t kOpSetAdvanced = 0x04;
constexpr uint8_t kOpSetTexiao = 0x05;
constexpr uint8_t kOpTryListen = 0x07;
constexpr uint8_t kOpSetMix = 0x1A;
constexpr uint8_t kOpSetCharge = 0x1B;
constexpr uint8_t kOpSetRepPara = 0x21;
constexpr uint8_t kOpGetParaName = 0x22;

constexpr uint8_t kReplyBattery = 0x81;
constexpr uint8_t kReplyParams = 0x83;
constexpr uint8_t kReplyCpSerial = 0x8A;
constexpr uint8_t kReplyPresetNames = 0xA2;

constexpr size_t kCpSerialMax = 30;
// Reply 0xA2: six length bytes at 1..6, name i in the 10 bytes from 10 + 10 * i.
constexpr size_t kPresetNamesReplyLength = 10 + 10 * kPresetSlots;

std::string Format(const char* format, int value) {
  char text[128];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

}  // namespace

std::string_view PresetName::text() const {
  const auto end = std::find(name.begin(), name.end(), 0);
  return {reinterpret_cast<const char*>(name.data()), static_cast<size_t>(end - name.begin())};
}

void mfi::StepCommand() {
  std::array<uint8_t, 1 + 3 + kSettingLength + 20> payload{};
  size_t n = 0;
  auto put = [&](auto&&... bytes) { ((payload[n++] = static_cast<uint8_t>(bytes)), ...); };
  auto put_span = [&](std::span<const uint8_t> bytes) {
    std::copy(bytes.begin(), bytes.end(), payload.begin() + n);
    n += bytes.size();
  };

  const char* trace = nullptr;
  switch (state_) {
    case kStateGetPara:
      put(kOpGetPara, FirmwareNewerThan(101) ? 2 : 1);
      trace = "getpara\n";
      break;
    case kStateSetPara:
      put(kOpSetPara);
      put_span(txSetting_);
      trace = "setpara\n";
      break;
    case kStateSetMix:
      put(kOpSetMix, mixSwitch_ ? 0x01 : 0x00, mixSwitch_ ? 0xFF : 0x00);
      trace = "setmix\n";
      break;
    case kStateSetCharge:
      put(kOpSetCharge, chargeSwitch_ ? 0x01 : 0x00, chargeSwitch_ ? 0xFF : 0x00);
      trace = "setcharge\n";
      break;
    case kStateGetParaName:
      put(kOpGetParaName);
      trace = "sGetParaName\n";
      break;
    case kStateSetRepPara:
      put(kOpSetRepPara, repSlot_, kSettingLength, repNameLength_);
      put_span(repSetting_);
      put_span(std::span(repName_).first(repNameLength_));
      trace = "SetRepPara\n";
      break;
    case kStateSetAdvanced:
      // Older firmware takes 20 bytes; the command keeps its 24-byte size with zeros.
      put(kOpSetAdvanced);
      put_span(std::span(txAdvanced_)
                   .first(FirmwareNewerThan(101) ? kAdvancedLength : kAdvancedLegacyLength));
      n = 1 + kAdvancedLength;
      trace = "SetAdvanced\n";
      break;
    case kStateTryListen:
      put(kOpTryListen, tryListen_);
      trace = "TXTryListen\n";
      break;
    case kStateSetTexiao:
      put(kOpSetTexiao);
      put_span(txTexiao_);
      trace = "SetTexiao\n";
      break;
    default:
      break;
  }
  if (trace) {
    BuildEaPacket(std::span(payload).first(n));
    Trace(trace);
  }
  Notify(kNotifyOutput, kOutputWrite);
}

int mfi::SendSetting(const SettingRecord& record) {
  if (const int v = ValidateSetting(record)) return v;
  txSetting_ = record;
  Enter(kStateSetPara);
  TraceF("mfiSetPara(%d)\n", setparaCounter_++);
  return 0;
}

int mfi::SendAdvanced(const AdvancedRecord& record) {
  if (const int v = ValidateAdvanced(record, FirmwareNewerThan(101))) return v;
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
  if (name.size() > kPresetNameMax || slot < 0 || slot >= static_cast<int>(kPresetSlots)) {
    return false;
  }
  repSetting_ = record;
  repSlot_ = static_cast<uint8_t>(slot);
  repNameLength_ = static_cast<uint8_t>(name.size());
  repName_.fill(0);
  std::copy(name.begin(), name.end(), repName_.begin());
  Enter(kStateSetRepPara);
  return true;
}

bool mfi::SetMixSwitch(int on) {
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
  if (effect < 1 || effect > 36) return false;
  tryListen_ = static_cast<uint8_t>(effect);
  Enter(kStateTryListen);
  return true;
}

void mfi::OnReply(std::span<const uint8_t> p) {
  switch (p[0]) {
    case kReplyBattery: {
      if (p.size() < 3) return;
      const int value = p[1] + 256 * p[2];
      char text[32];
      std::snprintf(text, sizeof text, "%1.2f V", value / 100.0);
      info_.batteryText = text;
      Notify(kNotifyBattery, 1);
      break;
    }
    case kReplyParams:
      OnParams(p);
      break;
    case kReplyCpSerial: {
      // The text ends at the first zero byte, after 30 bytes, or where the reply ends.
      const auto text = p.subspan(1, std::min(p.size() - 1, kCpSerialMax));
      info_.cpSerial.assign(text.begin(), std::find(text.begin(), text.end(), 0));
      Enter(kStateGetParaName);
      Notify(kNotifyCpSerial, 1);
      break;
    }
    case kReplyPresetNames:
      OnPresetNames(p);
      break;
    default:
      if (p[0] >= 0x8F && p[0] <= 0x96) OnFirmwareReply(p);
      break;
  }
}

void mfi::OnParams(std::span<const uint8_t> p) {
  // The device may send its parameters on its own at any time. Before its identification the
  // firmware version, and with it the advanced record's length, is unknown: such a report
  // would be refused as malformed and end the bring-up. The bring-up asks for them anyway.
  if (p.size() < 4 || state_ < kStateIdentificationAccepted) return;
  const size_t advanced_length = FirmwareNewerThan(101) ? kAdvancedLength : kAdvancedLegacyLength;
  const bool lengths_ok =
      p[1] == kSettingLength && p[2] == advanced_length && p[3] == kTexiaoLength;
  const size_t needed = 4 + kSettingLength + advanced_length + kTexiaoLength;
  if (lengths_ok && p.size() < needed) return;  // cut short: wait for the device to send again

  paramsReceived_ = true;
  if (!lengths_ok) {
    state_ = kStateIdle;
    Message("参数长度错误");
    return;
  }

  SettingRecord setting{};
  std::copy_n(p.begin() + 4, kSettingLength, setting.begin());
  if (const int v = ValidateSetting(setting)) {
    state_ = kStateIdle;
    Message(Format("收到的参数设置错误（%d）", v));
    return;
  }
  rxSetting_ = setting;

  AdvancedRecord advanced{};
  std::copy_n(p.begin() + 22, advanced_length, advanced.begin());
  if (const int v = ValidateAdvanced(advanced, advanced_length == kAdvancedLength)) {
    state_ = kStateIdle;
    Message(Format("收到的高级设置错误（%d）", v));
    return;
  }
  rxAdvanced_ = advanced;

  TexiaoRecord texiao{};
  std::copy_n(p.begin() + 22 + static_cast<std::ptrdiff_t>(advanced_length), kTexiaoLength,
              texiao.begin());
  if (const int v = ValidateTexiao(texiao)) {
    state_ = kStateIdle;
    Message(Format("收到的特效错误（%d）", v));
    return;
  }
  rxTexiao_ = texiao;

  if (state_ == kStateGetPara) state_ = kStateIdle;
  Notify(kNotifyParams, 1);
}

void mfi::OnPresetNames(std::span<const uint8_t> p) {
  if (p.size() < kPresetNamesReplyLength) return;
  for (size_t i = 0; i < kPresetSlots; ++i) {
    presetNames_[i] = PresetName{};
    presetNames_[i].length = p[1 + i];
  }
  // The names are taken only when the first three lengths are sane. Each name has 10 bytes in
  // the reply, so no more than that is ever copied, whatever its length byte says.
  if (p[1] <= kPresetNameMax && p[2] <= kPresetNameMax && p[3] <= kPresetNameMax) {
    for (size_t i = 0; i < kPresetSlots; ++i) {
      const size_t n = std::min<size_t>(p[1 + i], kPresetNameMax);
      std::copy_n(p.begin() + 10 + 10 * static_cast<std::ptrdiff_t>(i), n,
                  presetNames_[i].name.begin());
    }
  }
  Enter(kStateGetPara);
  Notify(kNotifyPresetNames, 1);
}

}  // namespace qz3::protocol

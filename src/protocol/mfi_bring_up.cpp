// Bring-up: detect, link synchronisation, identification, accessory session, CP serial.
#include <algorithm>

#include "link/link_codec.h"
#include "protocol/mfi.h"

namespace qz3::protocol {
namespace {

// Control-session messages: 40 40, message length (6 + parameters), message id.
constexpr uint16_t kMsgStartIdentification = 0x1D00;
constexpr uint16_t kMsgIdentification = 0x1D01;
constexpr uint16_t kMsgIdentificationAccepted = 0x1D02;

constexpr std::array<uint8_t, 6> kStartIdentification = {0x40, 0x40, 0x00, 0x06, 0x1D, 0x00};
constexpr std::array<uint8_t, 6> kIdentificationAccepted = {0x40, 0x40, 0x00, 0x06, 0x1D, 0x02};
// Start the accessory data session: protocol index 0, session identifier 0.
constexpr std::array<uint8_t, 17> kStartEaSession = {0x40, 0x40, 0x00, 0x11, 0xEA, 0x00,
                                                     0x00, 0x05, 0x00, 0x00, 0x00, 0x00,
                                                     0x06, 0x00, 0x01, 0x00, 0x00};
static_assert(kStartIdentification[5] == (kMsgStartIdentification & 0xFF));
static_assert(kIdentificationAccepted[5] == (kMsgIdentificationAccepted & 0xFF));

uint16_t Be16(std::span<const uint8_t> p, size_t at) {
  return static_cast<uint16_t>(p[at] << 8 | p[at + 1]);
}

}  // namespace

void mfi::ResetEngine() {
  state_ = kStateIdle;
  detectCount_ = 0;
  txSequence_ = 1;
  peerAck_ = 0;
  previousReport_.assign(128, 0);
  ResetReassembly();
  pending_.length = 0;
  paramsReceived_ = false;
  setparaCounter_ = 0;
  info_.name.clear();
  info_.model.clear();
  info_.manufacturer.clear();
  info_.serialNumber.clear();
  info_.firmwareVersion.clear();
  info_.hardwareVersion.clear();
  info_.cpSerial.clear();
}

void mfi::StartLink() {
  Enter(kStateDetect);
}

void mfi::Enter(uint8_t state) {
  state_ = state;
  Step();
}

void mfi::Step() {
  if (state_ <= kStateGetCpSerial) {
    StepBringUp();
  } else if (state_ <= kStateUpdateErase) {
    StepFirmware();
  } else {
    StepCommand();
  }
}

void mfi::StepBringUp() {
  switch (state_) {
    case kStateDetect:
      SetPending(link::kDetectSequence);
      // After a start-up connection a device that ignores three detects is asked to identify
      // itself anyway; after an arrival the detect goes on until the device answers.
      if (++detectCount_ > 2 && connectOrigin_ == 1) state_ = kStateStartIdentification;
      Trace("mfiDecete\n");
      break;
    case kStateSyncReply:
      detectCount_ = 0;
      SetPending(link::BuildPacket(link::kControlSynAck, txSequence_, peerAck_, link::kSessionLink,
                                   link::kSyncParameters));
      Trace("iPodAckSync\n");
      break;
    case kStateStartIdentification:
      BuildControlPacket(kStartIdentification);
      Trace("StartIdentification\n");
      break;
    case kStateIdentificationAccepted:
      BuildControlPacket(kIdentificationAccepted);
      Trace("IdentificationAccepted\n");
      break;
    case kStateStartSession:
      BuildControlPacket(kStartEaSession);
      Trace("StartEAProtocolSession\n");
      break;
    case kStateGetCpSerial: {
      const uint8_t op = 0x0A;
      BuildEaPacket(std::span(&op, 1));
      Trace("getCpSerail\n");
      break;
    }
    default:
      break;
  }
  Notify(kNotifyOutput, kOutputWrite);
}

void mfi::OnAcknowledgement() {
  switch (state_) {
    case kStateSyncReply:
      Enter(kStateStartIdentification);
      break;
    case kStateIdentificationAccepted:
      Enter(kStateStartSession);
      break;
    case kStateStartSession:
      Enter(kStateGetCpSerial);
      break;
    case kStateSetPara:
    case kStateSetMix:
    case kStateSetCharge:
    case kStateSetAdvanced:
    case kStateTryListen:
    case kStateSetTexiao:
      state_ = kStateIdle;
      break;
    case kStateSetRepPara:
      state_ = kStateIdle;
      Notify(kNotifyPresetStored, 1);
      break;
    default:
      break;
  }
}

void mfi::OnControlMessage(std::span<const uint8_t> p) {
  // Message start, length and id, then at least the payload checksum.
  if (p.size() < 16 || p[9] != 0x40 || p[10] != 0x40) return;
  if (Be16(p, 13) != kMsgIdentification) return;
  OnIdentification(p);
  Enter(kStateIdentificationAccepted);
}

void mfi::OnIdentification(std::span<const uint8_t> p) {
  // Parameters start at byte 15 and must end before the payload checksum.
  const int count = Be16(p, 11) - 6;
  const int available = static_cast<int>(p.size()) - 16;
  if (count < 4 || count > available || count > static_cast<int>(kMaxIdentificationList)) return;
  const auto list = p.subspan(15, static_cast<size_t>(count));

  // Each parameter: length (counting its 4-byte header), id, data. The lengths must add up to
  // the list exactly.
  for (int pos = 0, left = count;;) {
    if (left < 4) return;
    const int plen = Be16(list, static_cast<size_t>(pos));
    if (plen < 4) return;
    if (plen >= left) {
      if (plen != left) return;
      break;
    }
    pos += plen;
    left -= plen;
  }

  for (size_t pos = 0; pos < list.size();) {
    const size_t plen = Be16(list, pos);
    const uint16_t id = Be16(list, pos + 2);
    const auto data = list.subspan(pos + 4, plen - 4);
    pos += plen;

    std::string* field = nullptr;
    switch (id) {
      case 0:
        field = &info_.name;
        break;
      case 1:
        field = &info_.model;
        break;
      case 2:
        field = &info_.manufacturer;
        break;
      case 3:
        field = &info_.serialNumber;
        break;
      case 4:
        field = &info_.firmwareVersion;
        break;
      case 5:
        field = &info_.hardwareVersion;
        break;
      default:
        continue;
    }
    if (!data.empty() && data.back() == 0) field->assign(data.begin(), data.end() - 1);
    if (id == 3) {
      // The key is the 10 bytes before the last data byte. A shorter serial number leaves the
      // missing leading bytes zero rather than taking bytes from outside the parameter.
      info_.serialKey.fill(0);
      if (!data.empty()) {
        const auto before_last = data.first(data.size() - 1);
        const auto have =
            static_cast<std::ptrdiff_t>(std::min(before_last.size(), kSerialKeyLength));
        std::copy(before_last.end() - have, before_last.end(), info_.serialKey.end() - have);
      }
      Trace("serail_sn[10]=  ");
      for (uint8_t b : info_.serialKey) TraceF("0x%02x ", b);
      Trace("\n");
    }
  }
  Notify(kNotifyIdentified, 1);
}

}  // namespace qz3::protocol

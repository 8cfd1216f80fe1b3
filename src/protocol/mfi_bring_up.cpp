// Bring-up: detect, link synchronisation, identification, accessory session, CP serial.
#include <algorithm>

#include "link/link_codec.h"
#include "protocol/mfi.h"

namespace qz3::protocol {
namespace msg = link::message;
namespace param = link::message::param;

void mfi::ResetEngine() {
  DropWaitingCommand();
  state_ = kStateIdle;
  detectCount_ = 0;
  txSequence_ = 1;
  peerAck_ = 0;
  previousReport_.assign(128, 0);
  ResetReassembly();
  pending_.length = 0;
  paramsReceived_ = false;
  setparaCounter_ = 0;
  paramsAfter_ = kStateIdle;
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

void mfi::BuildDetect(const StateRow& /*row*/) {
  SetPending(link::kDetectSequence);
  // After a start-up connection a device that ignores three detects is asked to identify
  // itself anyway; after an arrival the detect goes on until the device answers.
  if (++detectCount_ > 2 && connectOrigin_ == 1) state_ = kStateStartIdentification;
}

void mfi::BuildSyncReply(const StateRow& /*row*/) {
  detectCount_ = 0;
  SetPending(link::BuildPacket(link::kControlSynAck, txSequence_, peerAck_, link::kSessionLink,
                               link::kSyncParameters));
}

void mfi::BuildMessage(const StateRow& row) {
  BuildControlPacket(row.message);
}

void mfi::OnControlMessage(std::span<const uint8_t> m) {
  if (!msg::HasStart(m) || msg::IdOf(m) != msg::kIdentification) return;
  OnIdentification(m);
  Enter(kStateIdentificationAccepted);
}

void mfi::OnIdentification(std::span<const uint8_t> m) {
  // The parameters follow the message header and must end within the message.
  const int count = link::ReadBe16(m, msg::kLength) - static_cast<int>(msg::kHeaderLength);
  const int available = static_cast<int>(m.size() - msg::kHeaderLength);
  if (count < static_cast<int>(param::kHeaderLength) || count > available ||
      count > static_cast<int>(kMaxIdentificationList)) {
    return;
  }
  const auto list = m.subspan(msg::kParams, static_cast<size_t>(count));

  // Each parameter: length (counting its 4-byte header), id, data. The lengths must add up to
  // the list exactly.
  for (int pos = 0, left = count;;) {
    if (left < static_cast<int>(param::kHeaderLength)) return;
    const int plen = link::ReadBe16(list, static_cast<size_t>(pos) + param::kLength);
    if (plen < static_cast<int>(param::kHeaderLength)) return;
    if (plen >= left) {
      if (plen != left) return;
      break;
    }
    pos += plen;
    left -= plen;
  }

  for (size_t pos = 0; pos < list.size();) {
    const size_t plen = link::ReadBe16(list, pos + param::kLength);
    const uint16_t id = link::ReadBe16(list, pos + param::kId);
    const auto data = list.subspan(pos + param::kData, plen - param::kHeaderLength);
    pos += plen;

    std::string* field = nullptr;
    switch (id) {
      case msg::kName:
        field = &info_.name;
        break;
      case msg::kModel:
        field = &info_.model;
        break;
      case msg::kManufacturer:
        field = &info_.manufacturer;
        break;
      case msg::kSerialNumber:
        field = &info_.serialNumber;
        break;
      case msg::kFirmwareVersion:
        field = &info_.firmwareVersion;
        break;
      case msg::kHardwareVersion:
        field = &info_.hardwareVersion;
        break;
      default:
        continue;
    }
    if (!data.empty() && data.back() == 0) field->assign(data.begin(), data.end() - 1);
    if (id == msg::kSerialNumber) {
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
      for (uint8_t b : info_.serialKey) TraceLine(trace_, "0x%02x ", b);
      Trace("\n");
    }
  }
  Notify(kNotifyIdentified, 1);
}

}  // namespace qz3::protocol

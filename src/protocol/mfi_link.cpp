// Link layer of the engine: repeated-report suppression, reassembly, packet dispatch and the
// accessory data packet builder.
#include <algorithm>
#include <cstdarg>
#include <cstdio>

#include "link/link_codec.h"
#include "protocol/mfi.h"

namespace qz3::protocol {

using link::CheckLinkPacket;
using link::IsDetectSequence;
using link::LinkChecksum;

mfi::mfi() {
  ResetEngine();
}

void mfi::ResetReassembly() {
  expectingStart_ = true;
  collected_ = 0;
  expected_ = 0;
  remaining_ = 0;
}

void mfi::AcceptReport(std::span<const uint8_t> report) {
  pending_.length = 0;
  // The device repeats a report when it has nothing new; an identical report carries nothing.
  if (report.size() <= previousReport_.size() &&
      std::equal(report.begin(), report.end(), previousReport_.begin())) {
    return;
  }
  if (previousReport_.size() < report.size()) previousReport_.resize(report.size());
  std::copy(report.begin(), report.end(), previousReport_.begin());

  // The detect sequence restarts bring-up; a reassembly in progress is left as it is.
  if (IsDetectSequence(report)) {
    Enter(kStateDetect);
    return;
  }

  const int L = static_cast<int>(report.size());
  if (expectingStart_) {
    if (L < 4 || report[0] != link::kStart1 || report[1] != link::kStart2) {
      ResetReassembly();
      return;
    }
    const int total = link::PacketLengthField(report);
    if (total <= L) {
      collected_ = expected_ = remaining_ = 0;
      DispatchLinkPacket(report.first(total));
      return;
    }
    // A length beyond the reassembly buffer cannot be a packet of ours: drop it and wait for
    // the next start.
    if (total > static_cast<int>(kReassemblyCapacity)) {
      ResetReassembly();
      return;
    }
    std::copy(report.begin(), report.end(), reassembly_.begin());
    collected_ = L;
    remaining_ = total - L;
    expected_ = total;
    expectingStart_ = false;
    return;
  }

  // A continuation is appended whatever it holds, even when it starts with FF 5A. Bytes past
  // the expected total are ignored, so only the bytes still missing are copied.
  std::copy_n(report.begin(), std::min(L, remaining_), reassembly_.begin() + collected_);
  if (remaining_ > L) {
    collected_ += L;
    remaining_ -= L;
    return;
  }
  expectingStart_ = true;
  remaining_ = 0;
  DispatchLinkPacket(std::span(reassembly_).first(expected_));
}

void mfi::DispatchLinkPacket(std::span<const uint8_t> p) {
  if (!CheckLinkPacket(p)) return;
  const size_t length = p.size();
  peerAck_ = p[6];
  const uint8_t control = p[4];
  const uint8_t session = p[7];

  if (control == link::kControlSyn && session == link::kSessionLink &&
      length == link::kSyncPacketLength) {
    Enter(kStateSyncReply);
    return;
  }
  if (control == link::kControlAck) {
    txSequence_ = txSequence_ >= 250 ? 1 : static_cast<uint8_t>(txSequence_ + 1);
    if (session == link::kSessionLink || session == link::kSessionControl) OnAcknowledgement();
  }
  if (length <= link::kHeaderLength) return;

  if (session == link::kSessionControl) {
    OnControlMessage(p);
  } else if (session == link::kSessionAccessory) {
    // The acknowledgement goes out unless the reply handling builds a command in its place.
    const std::array<uint8_t, 0> none{};
    const auto ack =
        link::BuildPacket(link::kControlAck, txSequence_, p[5], link::kSessionLink, none);
    SetPending(ack);
    if (length > 12) {
      const size_t m = std::min(length - 12, kMaxAppPayload);
      OnReply(p.subspan(11, m));
    }
  }
}

void mfi::SetPending(std::span<const uint8_t> packet) {
  std::copy(packet.begin(), packet.end(), pending_.bytes.begin());
  pending_.length = static_cast<int>(packet.size());
}

void mfi::BuildEaPacket(std::span<const uint8_t> payload) {
  if (payload.size() > link::kMaxHostAppPayload) return;
  std::array<uint8_t, link::kMaxHostAppPayload + 2> body{};
  body[0] = 0x00;
  body[1] = 0x01;
  std::copy(payload.begin(), payload.end(), body.begin() + 2);
  SetPending(link::BuildPacket(link::kControlAck, txSequence_, peerAck_, link::kSessionAccessory,
                               std::span(body).first(payload.size() + 2)));
}

void mfi::BuildControlPacket(std::span<const uint8_t> payload) {
  SetPending(
      link::BuildPacket(link::kControlAck, txSequence_, peerAck_, link::kSessionControl, payload));
}

void mfi::Notify(int code, int value) {
  if (listener_) listener_->OnEngineNotify(code, value);
}

void mfi::Message(std::string_view text) {
  if (listener_) listener_->OnEngineMessage(text, "Error");
}

void mfi::Trace(std::string_view text) {
  if (trace_) trace_->Trace(text);
}

void mfi::TraceF(const char* format, ...) {
  if (!trace_) return;
  char line[256];
  va_list args;
  va_start(args, format);
  std::vsnprintf(line, sizeof line, format, args);
  va_end(args);
  trace_->Trace(line);
}

}  // namespace qz3::protocol

// Link layer of the engine: repeated-report suppression, reassembly, packet dispatch and the
// accessory data packet builder.
#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <utility>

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

void mfi::DispatchLinkPacket(std::span<const uint8_t> bytes) {
  if (!CheckLinkPacket(bytes)) return;
  const link::PacketView p(bytes);
  peerAck_ = p.ack();
  const uint8_t control = p.control();
  const uint8_t session = p.session();

  if (control == link::kControlSyn && session == link::kSessionLink &&
      p.size() == link::kSyncPacketLength) {
    Enter(kStateSyncReply);
    return;
  }
  if (control == link::kControlAck) {
    txSequence_ = txSequence_ >= 250 ? 1 : static_cast<uint8_t>(txSequence_ + 1);
    if (session == link::kSessionLink || session == link::kSessionControl) OnAcknowledgement();
  }
  if (p.bare()) return;

  if (session == link::kSessionControl) {
    OnControlMessage(p.payload());
  } else if (session == link::kSessionAccessory) {
    // The acknowledgement goes out unless the reply handling builds a command in its place.
    SetPending(
        link::BuildPacket(link::kControlAck, txSequence_, p.sequence(), link::kSessionLink, {}));
    const auto payload = p.payload();
    if (payload.size() > link::accessory::kApp) {
      const auto app = payload.subspan(link::accessory::kApp);
      OnReply(app.first(std::min(app.size(), kMaxAppPayload)));
    }
  }
}

void mfi::SetPending(std::span<const uint8_t> packet) {
  std::copy(packet.begin(), packet.end(), pending_.bytes.begin());
  pending_.length = static_cast<int>(packet.size());
}

void mfi::BuildEaPacket(std::span<const uint8_t> payload) {
  if (payload.size() > link::kMaxHostAppPayload) return;
  SetPending(link::BuildAccessoryPacket(link::kControlAck, txSequence_, peerAck_, payload));
}

void mfi::BuildControlPacket(std::span<const uint8_t> payload) {
  SetPending(
      link::BuildPacket(link::kControlAck, txSequence_, peerAck_, link::kSessionControl, payload));
}

void mfi::Notify(int code, int value) {
  if (listener_) listener_->OnEngineNotify(code, value);
}

void mfi::Fail(ErrorKind kind, int number, std::string context) {
  const bool flashing = state_ >= kStateUnlockRequest && state_ <= kStateUpdateErase;
  const StateRow* row = FindState(state_);
  const bool waiting = row && row->opcode != 0 && row->ends == EndsOn::kAcknowledgement;
  const uint8_t failed = state_;
  state_ = kStateIdle;
  if (listener_) listener_->OnEngineError(Error(kind, number, std::move(context)));
  // A command that still waited for its acknowledgement is no longer waited for: its end is
  // told, unacknowledged, after the error that ended it.
  if (waiting && listener_) listener_->OnCommandEnded(failed, false);
  if (flashing && listener_) listener_->OnFlashEnded(false);
}

void mfi::DropWaitingCommand() {
  const StateRow* row = FindState(state_);
  if (!row || row->opcode == 0 || row->ends != EndsOn::kAcknowledgement) return;
  const uint8_t dropped = state_;
  state_ = kStateIdle;
  if (listener_) listener_->OnCommandEnded(dropped, false);
}

void mfi::Trace(std::string_view text) {
  if (trace_) trace_->Trace(text);
}

void TraceLine(TraceSink* sink, const char* format, ...) {
  if (!sink) return;
  char line[256];
  va_list args;
  va_start(args, format);
  std::vsnprintf(line, sizeof line, format, args);
  va_end(args);
  sink->Trace(line);
}

}  // namespace qz3::protocol

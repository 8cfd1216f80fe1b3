/*
 * Computes the link checksum and uses it both to check incoming packets and to build outgoing
 * ones. A packet is a header with its own checksum, then optionally a payload and a trailing
 * checksum over the payload; CheckLinkPacket verifies what BuildPacket produces, and
 * BuildAccessoryPacket wraps an application payload in the accessory session body before calling
 * BuildPacket.
 */
#include "link/link_codec.h"

#include <algorithm>

namespace qz3::link {

uint8_t LinkChecksum(std::span<const uint8_t> bytes) {
  unsigned sum = 0;
  for (uint8_t b : bytes) sum += b;
  // Bytes 12 34 sum to 0x46, giving 0xBA; when the sum is a multiple of 256, 0x100 truncates to 0.
  return static_cast<uint8_t>(0x100 - (sum & 0xFF));
}

bool CheckLinkPacket(std::span<const uint8_t> p) {
  const size_t length = p.size();
  // The start bytes are checked before the length field is read.
  if (length < 2 || p[header::kStart] != kStart1 || p[header::kStart + 1] != kStart2) {
    return false;
  }
  // The length field must equal the span's size exactly.
  if (length < kHeaderLength || PacketLengthField(p) != length) return false;
  if (LinkChecksum(p.first(header::kChecksum)) != p[header::kChecksum]) return false;
  if (length > kHeaderLength && LinkChecksum(PacketView(p).payload()) != p[length - 1]) {
    return false;
  }
  return true;
}

bool IsDetectSequence(std::span<const uint8_t> report) {
  return report.size() >= kDetectPrefixLength &&
         std::equal(kDetectSequence.begin(), kDetectSequence.begin() + kDetectPrefixLength,
                    report.begin());
}

std::vector<uint8_t> BuildPacket(uint8_t control, uint8_t sequence, uint8_t ack, uint8_t session,
                                 std::span<const uint8_t> payload) {
  // An empty payload gives a header-only packet with no payload checksum byte.
  const size_t length = payload.empty() ? kHeaderLength : payload.size() + kPacketOverhead;
  std::vector<uint8_t> p(length);
  p[header::kStart] = kStart1;
  p[header::kStart + 1] = kStart2;
  WriteBe16(p, header::kLength, static_cast<uint16_t>(length));
  p[header::kControl] = control;
  p[header::kSequence] = sequence;
  p[header::kAck] = ack;
  p[header::kSession] = session;
  p[header::kChecksum] = LinkChecksum(std::span(p).first(header::kChecksum));
  if (!payload.empty()) {
    std::copy(payload.begin(), payload.end(), p.begin() + header::kPayload);
    p[length - 1] = LinkChecksum(payload);
  }
  return p;
}

std::vector<uint8_t> BuildAccessoryPacket(uint8_t control, uint8_t sequence, uint8_t ack,
                                          std::span<const uint8_t> app) {
  // The body starts zero-filled; the session id and application bytes are copied into their
  // offsets.
  std::vector<uint8_t> body(accessory::kApp + app.size());
  std::copy(kHostAccessorySessionId.begin(), kHostAccessorySessionId.end(),
            body.begin() + accessory::kSessionId);
  std::copy(app.begin(), app.end(), body.begin() + accessory::kApp);
  return BuildPacket(control, sequence, ack, kSessionAccessory, body);
}

}  // namespace qz3::link

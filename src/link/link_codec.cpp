#include "link/link_codec.h"

#include <algorithm>

namespace qz3::link {

uint8_t LinkChecksum(std::span<const uint8_t> bytes) {
  unsigned sum = 0;
  for (uint8_t b : bytes) sum += b;
  return static_cast<uint8_t>(0x100 - (sum & 0xFF));
}

bool CheckLinkPacket(std::span<const uint8_t> p) {
  const size_t length = p.size();
  if (length < 2 || p[0] != kStart1 || p[1] != kStart2) return false;
  if (length < kHeaderLength || PacketLengthField(p) != length) return false;
  if (LinkChecksum(p.first(8)) != p[8]) return false;
  if (length > kHeaderLength && LinkChecksum(p.subspan(9, length - 10)) != p[length - 1]) {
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
  const size_t length = payload.empty() ? kHeaderLength : payload.size() + 10;
  std::vector<uint8_t> p(length);
  p[0] = kStart1;
  p[1] = kStart2;
  p[2] = static_cast<uint8_t>(length >> 8);
  p[3] = static_cast<uint8_t>(length);
  p[4] = control;
  p[5] = sequence;
  p[6] = ack;
  p[7] = session;
  p[8] = LinkChecksum(std::span(p).first(8));
  if (!payload.empty()) {
    std::copy(payload.begin(), payload.end(), p.begin() + 9);
    p[length - 1] = LinkChecksum(payload);
  }
  return p;
}

}  // namespace qz3::link

// Link packet format shared by the host engine and the device simulator.
//
//   0  FF 5A         start bytes
//   2  length (BE)   whole packet, start bytes and both checksums included, >= 9
//   4  control       0x80 SYN, 0x40 ACK, 0xC0 SYN+ACK
//   5  sequence      sender's sequence number
//   6  ack number
//   7  session       0 link level, 10 control session, 11 accessory data session
//   8  header checksum over bytes 0..7
//   9  payload (length - 10 bytes) and its checksum, only when length > 9
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace qz3::link {

inline constexpr uint8_t kStart1 = 0xFF;
inline constexpr uint8_t kStart2 = 0x5A;
inline constexpr uint8_t kControlSyn = 0x80;
inline constexpr uint8_t kControlAck = 0x40;
inline constexpr uint8_t kControlSynAck = 0xC0;
inline constexpr uint8_t kSessionLink = 0;
inline constexpr uint8_t kSessionControl = 10;
inline constexpr uint8_t kSessionAccessory = 11;
inline constexpr size_t kHeaderLength = 9;
inline constexpr size_t kSyncPacketLength = 26;
// Longest application payload (opcode included) the host puts in one accessory packet.
inline constexpr size_t kMaxHostAppPayload = 52;

// The raw detect bytes: not a link packet, no length and no checksum.
inline constexpr std::array<uint8_t, 8> kDetectSequence = {0xFF, 0x55, 0x02, 0x00,
                                                           0xEE, 0x10, 0x50, 0x43};
// A report whose first six bytes are these is the device's detect sequence.
inline constexpr size_t kDetectPrefixLength = 6;

// The link parameters announced in the host's synchronisation reply: version 1, 127 packets
// outstanding, 65535 bytes per packet, 1000 ms retransmission, 100 ms cumulative ack, 3
// retransmissions, 1 cumulative ack, session 10 (control, v1) and session 11 (accessory, v1).
inline constexpr std::array<uint8_t, 16> kSyncParameters = {
    0x01, 0x7F, 0xFF, 0xFF, 0x03, 0xE8, 0x00, 0x64, 0x03, 0x01, 0x0A, 0x00, 0x01, 0x0B, 0x02, 0x01};

// Sum of the bytes modulo 256, negated, so that the bytes plus the checksum sum to zero.
uint8_t LinkChecksum(std::span<const uint8_t> bytes);

// True when the first `length` bytes of `p` form a valid packet of exactly that length.
bool CheckLinkPacket(std::span<const uint8_t> p);

// True when the report starts with the device's detect sequence.
bool IsDetectSequence(std::span<const uint8_t> report);

// Builds a complete packet: header with its checksum, then the payload and its checksum when
// the payload is not empty.
std::vector<uint8_t> BuildPacket(uint8_t control, uint8_t sequence, uint8_t ack, uint8_t session,
                                 std::span<const uint8_t> payload);

inline uint16_t PacketLengthField(std::span<const uint8_t> p) {
  return static_cast<uint16_t>(p[2] << 8 | p[3]);
}

// Little-endian helpers used by the application payloads.
inline uint32_t ReadLe32(std::span<const uint8_t> p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}
inline void WriteLe32(uint8_t* out, uint32_t v) {
  out[0] = static_cast<uint8_t>(v);
  out[1] = static_cast<uint8_t>(v >> 8);
  out[2] = static_cast<uint8_t>(v >> 16);
  out[3] = static_cast<uint8_t>(v >> 24);
}

}  // namespace qz3::link

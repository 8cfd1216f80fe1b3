// Link packet checks and builders shared by the host engine and the device simulator. The
// packet format itself is in wire.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "link/wire.h"

namespace qz3::link {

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

// An accessory data packet (session 11) carrying the host's session identifier 00 01 and the
// application payload.
std::vector<uint8_t> BuildAccessoryPacket(uint8_t control, uint8_t sequence, uint8_t ack,
                                          std::span<const uint8_t> app);

}  // namespace qz3::link

// Checksum of a firmware image: the 32-bit wrapping sum of its little-endian words. The last
// 1 to 3 bytes of an image whose length is not a multiple of four do not take part.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace qz3::protocol {

uint32_t FirmwareChecksum(std::span<const uint8_t> image);
// Eight lower-case hexadecimal digits with leading zeros ("%08x").
std::string FirmwareChecksumText(uint32_t checksum);

}  // namespace qz3::protocol

/*
 * Sums a firmware image as little-endian 32-bit words and formats the sum as fixed-width hex.
 */
#include "protocol/firmware_checksum.h"

#include <cstdio>

#include "link/link_codec.h"

namespace qz3::protocol {

uint32_t FirmwareChecksum(std::span<const uint8_t> image) {
  uint32_t sum = 0;
  // For 10 bytes, the words at 0 and 4 are summed.
  for (size_t at = 0; at + 4 <= image.size(); at += 4) sum += link::ReadLe32(image.subspan(at));
  return sum;
}

std::string FirmwareChecksumText(uint32_t checksum) {
  char text[9];
  // Nine bytes hold the eight digits and the terminating zero.
  std::snprintf(text, sizeof text, "%08x", checksum);
  return text;
}

}  // namespace qz3::protocol

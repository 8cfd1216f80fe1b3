#include "link/hid_descriptor.h"

#include <map>
#include <vector>

namespace qz3::link {
namespace {

// Item tags (prefix byte >> 4) by item type ((prefix >> 2) & 3).
constexpr int kTypeMain = 0;
constexpr int kTypeGlobal = 1;
constexpr uint8_t kMainInput = 0x8;
constexpr uint8_t kMainOutput = 0x9;
constexpr uint8_t kGlobalReportSize = 0x7;
constexpr uint8_t kGlobalReportId = 0x8;
constexpr uint8_t kGlobalReportCount = 0x9;
constexpr uint8_t kGlobalPush = 0xA;
constexpr uint8_t kGlobalPop = 0xB;
constexpr uint8_t kLongItem = 0xFE;
// The longest report whose length, with the report-id byte, fits the 16-bit capabilities.
constexpr uint64_t kMaxReportBits = uint64_t{0xFFFF - 1} * 8;

struct Globals {
  uint32_t report_size = 0;
  uint32_t report_count = 0;
  uint32_t report_id = 0;
};

}  // namespace

std::optional<ReportLengths> ParseReportLengths(std::span<const uint8_t> d) {
  Globals globals;
  std::vector<Globals> stack;
  std::map<uint32_t, uint64_t> input_bits;
  std::map<uint32_t, uint64_t> output_bits;

  for (size_t at = 0; at < d.size();) {
    const uint8_t prefix = d[at];
    if (prefix == kLongItem) {
      if (at + 2 >= d.size()) return std::nullopt;
      at += 3 + d[at + 1];
      if (at > d.size()) return std::nullopt;
      continue;
    }
    const size_t size = (prefix & 3) == 3 ? 4 : (prefix & 3);
    if (at + 1 + size > d.size()) return std::nullopt;
    uint32_t value = 0;
    for (size_t i = 0; i < size; ++i) value |= static_cast<uint32_t>(d[at + 1 + i]) << (8 * i);
    const int type = (prefix >> 2) & 3;
    const uint8_t tag = prefix >> 4;
    at += 1 + size;

    if (type == kTypeGlobal) {
      switch (tag) {
        case kGlobalReportSize:
          globals.report_size = value;
          break;
        case kGlobalReportId:
          globals.report_id = value;
          break;
        case kGlobalReportCount:
          globals.report_count = value;
          break;
        case kGlobalPush:
          stack.push_back(globals);
          break;
        case kGlobalPop:
          if (stack.empty()) return std::nullopt;
          globals = stack.back();
          stack.pop_back();
          break;
        default:
          break;
      }
    } else if (type == kTypeMain && (tag == kMainInput || tag == kMainOutput)) {
      auto& bits = tag == kMainInput ? input_bits : output_bits;
      // Each term is below 2^64, but their sum is not: a report past the longest one the
      // capabilities can give is malformed before the count can wrap.
      uint64_t& total = bits[globals.report_id];
      total += uint64_t{globals.report_size} * globals.report_count;
      if (total > kMaxReportBits) return std::nullopt;
    }
  }

  auto longest = [](const std::map<uint32_t, uint64_t>& bits) -> uint64_t {
    uint64_t bytes = 0;
    for (const auto& [id, n] : bits) bytes = std::max(bytes, (n + 7) / 8);
    // Plus the report-id byte, which the capabilities count even for unnumbered reports.
    return bits.empty() ? 0 : bytes + 1;
  };
  const uint64_t in = longest(input_bits);
  const uint64_t out = longest(output_bits);
  if ((in == 0 && out == 0) || in > 0xFFFF || out > 0xFFFF) return std::nullopt;
  return ReportLengths{static_cast<uint16_t>(in), static_cast<uint16_t>(out)};
}

}  // namespace qz3::link

// Report lengths from a HID report descriptor, the way the HID capabilities give them: the
// longest input and output report of the device, the report-id byte included.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

namespace qz3::link {

struct ReportLengths {
  uint16_t input = 0;
  uint16_t output = 0;
};

// nullopt when the descriptor is malformed (an item running past its end, a pop without a
// push) or declares neither input nor output reports.
std::optional<ReportLengths> ParseReportLengths(std::span<const uint8_t> descriptor);

}  // namespace qz3::link

// The report descriptor of a vendor-defined HID interface with one unnumbered input report and
// one unnumbered output report, the shape of the Orbel's.
#pragma once

#include <cstdint>
#include <vector>

namespace qz3::uhid {

// Lengths as the virtual bus announces them: the report-id byte included, so a device with
// 64-byte reports is (65, 65). Each length must be 2 to 4097.
std::vector<uint8_t> VendorReportDescriptor(uint16_t input_report_length,
                                            uint16_t output_report_length);

}  // namespace qz3::uhid

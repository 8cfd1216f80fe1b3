#include "report_descriptor.h"

namespace qz3::uhid {
namespace {

// Report count: a one-byte item when it fits, otherwise a two-byte one.
void AppendReportCount(std::vector<uint8_t>& d, uint16_t count) {
  if (count <= 0xFF) {
    d.insert(d.end(), {0x95, static_cast<uint8_t>(count)});
  } else {
    d.insert(d.end(), {0x96, static_cast<uint8_t>(count), static_cast<uint8_t>(count >> 8)});
  }
}

}  // namespace

std::vector<uint8_t> VendorReportDescriptor(uint16_t input_report_length,
                                            uint16_t output_report_length) {
  std::vector<uint8_t> d = {
      0x06, 0x00, 0xFF,  // usage page (vendor)
      0x09, 0x01,        // usage
      0xA1, 0x01,        // collection (application)
      0x15, 0x00,        // logical minimum 0
      0x26, 0xFF, 0x00,  // logical maximum 255
      0x75, 0x08,        // report size 8
  };
  AppendReportCount(d, static_cast<uint16_t>(input_report_length - 1));
  d.insert(d.end(), {0x09, 0x01, 0x81, 0x02});  // usage, input (data, variable, absolute)
  AppendReportCount(d, static_cast<uint16_t>(output_report_length - 1));
  d.insert(d.end(), {0x09, 0x01, 0x91, 0x02});  // usage, output
  d.push_back(0xC0);                            // end collection
  return d;
}

}  // namespace qz3::uhid

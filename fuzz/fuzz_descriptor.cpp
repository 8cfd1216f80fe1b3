// The HID report-descriptor parser: any byte string, and the same string with one more input
// item. Adding an input item to a report can only make the longest input report longer (or the
// descriptor malformed), never shorter: a shorter one means a bit count wrapped.
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "link/hid_descriptor.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::span<const uint8_t> descriptor(data, size);
  const auto lengths = qz3::link::ParseReportLengths(descriptor);
  if (lengths && lengths->input == 0 && lengths->output == 0) std::abort();

  std::vector<uint8_t> longer(descriptor.begin(), descriptor.end());
  longer.insert(longer.end(), {0x81, 0x02});  // Input (Data, Variable, Absolute)
  const auto grown = qz3::link::ParseReportLengths(longer);
  if (lengths && grown && grown->input < lengths->input) std::abort();
  return 0;
}

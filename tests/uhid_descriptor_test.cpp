// The descriptor qz3-uhid gives its kernel device: read back the way the panel reads a real
// device's, it must give the lengths the bus device announced.
#include <gtest/gtest.h>

#include "link/hid_descriptor.h"
#include "report_descriptor.h"

namespace qz3::test {
namespace {

TEST(UhidDescriptor, DeclaresTheBusDevicesReportLengths) {
  const struct {
    uint16_t input;
    uint16_t output;
  } cases[] = {{65, 65}, {33, 65}, {128, 65}, {65, 128}, {128, 128}, {2, 2}, {257, 300}, {4097, 2}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.input) + "/" + std::to_string(c.output));
    const auto descriptor = uhid::VendorReportDescriptor(c.input, c.output);
    const auto lengths = link::ParseReportLengths(descriptor);
    ASSERT_TRUE(lengths);
    EXPECT_EQ(lengths->input, c.input);
    EXPECT_EQ(lengths->output, c.output);
  }
}

TEST(UhidDescriptor, SixtyFourByteReportsGiveTheOrbelsShape) {
  const std::vector<uint8_t> orbel = {0x06, 0x00, 0xFF, 0x09, 0x01, 0xA1, 0x01, 0x15, 0x00,
                                      0x26, 0xFF, 0x00, 0x75, 0x08, 0x95, 0x40, 0x09, 0x01,
                                      0x81, 0x02, 0x95, 0x40, 0x09, 0x01, 0x91, 0x02, 0xC0};
  EXPECT_EQ(uhid::VendorReportDescriptor(65, 65), orbel);
}

}  // namespace
}  // namespace qz3::test

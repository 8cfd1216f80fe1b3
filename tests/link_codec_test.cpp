/*
 * Tests for the link codec: the checksum, the well-formedness check, packet building and
 * detect-sequence recognition. Each test drives its cases from a table of raw bytes, with mutated
 * copies of one good packet standing in for single-fault inputs.
 */
#include <gtest/gtest.h>

#include "link/link_codec.h"
#include "test_support.h"

namespace qz3::test {
namespace {

using link::BuildPacket;
using link::CheckLinkPacket;
using link::LinkChecksum;

// The checksum is the byte that brings the sum to zero modulo 256: {0xFF, 0xFF, 0xFF} sums to
// 0x2FD, whose low byte 0xFD plus 0x03 gives 0x100.
TEST(LinkChecksum, CoveredBytesPlusChecksumSumToZero) {
  const struct {
    Bytes bytes;
    uint8_t expected;
  } cases[] = {
      {{}, 0x00},
      {{0x01}, 0xFF},
      {{0xFF, 0x5A, 0x00, 0x09, 0x40, 0x01, 0x00, 0x00}, 0x5D},
      {{0x80, 0x80}, 0x00},
      {{0xFF, 0xFF, 0xFF}, 0x03},
  };
  for (const auto& c : cases) EXPECT_EQ(LinkChecksum(c.bytes), c.expected);
}

TEST(CheckLinkPacket, AcceptsOnlyWellFormedPackets) {
  const Bytes bare_ack = {0xFF, 0x5A, 0x00, 0x09, 0x40, 0x01, 0x00, 0x00, 0x5D};
  // Ten bytes: one byte after the header, the checksum of an empty payload, which is 0.
  Bytes ten = {0xFF, 0x5A, 0x00, 0x0A, 0x40, 0x01, 0x00, 0x00, 0x00, 0x00};
  // The header checksum covers the first eight bytes; byte 9 holds the checksum of an empty
  // payload, which is 0.
  ten[8] = LinkChecksum(std::span(ten).first(8));
  Bytes ten_bad = ten;
  ten_bad[9] = 0x01;
  const Bytes with_payload = BuildPacket(0x40, 3, 4, 11, Bytes{0x00, 0x01, 0x83, 0x12});

  auto mutate = [](Bytes b, size_t at, uint8_t v) {
    b[at] = v;
    return b;
  };
  const struct {
    const char* name;
    Bytes packet;
    bool valid;
  } cases[] = {
      {"bare acknowledgement", bare_ack, true},
      {"ten bytes, empty payload checksum 0", ten, true},
      {"ten bytes, payload checksum not 0", ten_bad, false},
      {"payload packet", with_payload, true},
      {"bad first start byte", mutate(bare_ack, 0, 0xFE), false},
      {"bad second start byte", mutate(bare_ack, 1, 0x5B), false},
      {"length field differs from length", mutate(bare_ack, 3, 0x0A), false},
      {"header checksum wrong", mutate(bare_ack, 8, 0x5E), false},
      {"payload byte changed", mutate(with_payload, 11, 0x84), false},
      {"length field below nine", Bytes{0xFF, 0x5A, 0x00, 0x08, 0x40, 0x01, 0x00, 0x00}, false},
      {"too short to hold a header", Bytes{0xFF, 0x5A, 0x00}, false},
  };
  for (const auto& c : cases) EXPECT_EQ(CheckLinkPacket(c.packet), c.valid) << c.name;
}

// With no payload the packet is the nine-byte header alone; a three-byte payload gives 9 + 3 + 1 =
// 13 bytes, the last being the payload checksum.
TEST(BuildPacket, BareHeaderHasNoPayloadChecksum) {
  EXPECT_EQ(BuildPacket(0x40, 1, 0, 0, {}),
            (Bytes{0xFF, 0x5A, 0x00, 0x09, 0x40, 0x01, 0x00, 0x00, 0x5D}));
  const Bytes p = BuildPacket(0x40, 1, 0, 11, Bytes{0x00, 0x01, 0x0A});
  EXPECT_EQ(p.size(), 13u);
  EXPECT_TRUE(CheckLinkPacket(p));
}

// The first six bytes decide: five bytes are too few, any bytes after the sixth are ignored, and a
// changed sixth byte fails.
TEST(DetectSequence, RecognisedByItsFirstSixBytes) {
  EXPECT_TRUE(link::IsDetectSequence(Bytes{0xFF, 0x55, 0x02, 0x00, 0xEE, 0x10}));
  EXPECT_TRUE(link::IsDetectSequence(Bytes{0xFF, 0x55, 0x02, 0x00, 0xEE, 0x10, 0x00, 0x00}));
  EXPECT_FALSE(link::IsDetectSequence(Bytes{0xFF, 0x55, 0x02, 0x00, 0xEE}));
  EXPECT_FALSE(link::IsDetectSequence(Bytes{0xFF, 0x55, 0x02, 0x00, 0xEE, 0x11}));
}

}  // namespace
}  // namespace qz3::test

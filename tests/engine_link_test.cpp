// The engine's link layer fed by hand-made reports: suppression of repeats, reassembly,
// acknowledgements and the sequence number.
#include <gtest/gtest.h>

#include "test_support.h"

namespace qz3::test {
namespace {

using protocol::kNotifyBattery;

// A battery reply padded with filler to make an application payload of `m` bytes.
Bytes BatteryApp(size_t m, uint8_t filler = 0x00) {
  Bytes app(m, filler);
  app[0] = 0x81;
  app[1] = 0x9A;
  app[2] = 0x01;
  return app;
}

class EngineLinkTest : public ::testing::Test {
 protected:
  int Batteries() const { return bench.listener.Count(kNotifyBattery, 1); }
  EngineBench bench;
};

TEST_F(EngineLinkTest, AccessoryPacketIsAcknowledgedWithTheDeviceSequenceNumber) {
  bench.Feed(DevicePayloadPacket(BatteryApp(3), /*seq=*/0x21, /*ack=*/0x05));
  EXPECT_EQ(bench.engine.device_info().batteryText, "4.10 V");
  EXPECT_EQ(Batteries(), 1);
  ASSERT_EQ(bench.written.size(), 1u);
  // The device's control 0x40 advanced txSequence from 1 to 2 before the acknowledgement.
  const Bytes expected = link::BuildPacket(0x40, 2, 0x21, 0, {});
  EXPECT_EQ(bench.LastPacket(), expected);
  EXPECT_EQ(bench.engine.peer_ack(), 0x05);
  EXPECT_EQ(bench.engine.pending().length, 0);
}

TEST_F(EngineLinkTest, EmptyApplicationPayloadIsAcknowledgedOnly) {
  bench.Feed(DevicePayloadPacket({}));
  EXPECT_EQ(bench.written.size(), 1u);
  EXPECT_TRUE(bench.listener.events.empty());
}

TEST_F(EngineLinkTest, IdenticalConsecutiveReportIsIgnored) {
  const Bytes report = Report(DevicePayloadPacket(BatteryApp(3)));
  bench.host.OnReport(report);
  bench.host.OnReport(report);
  EXPECT_EQ(Batteries(), 1);
  EXPECT_EQ(bench.written.size(), 1u);
  // Something else in between makes the same report count again.
  bench.Feed(BareAck(9, 1));
  bench.host.OnReport(report);
  EXPECT_EQ(Batteries(), 2);
}

TEST_F(EngineLinkTest, PacketOfExactlyOneReportOrShorterIsDispatchedFromIt) {
  // 52-byte payload: a 64-byte packet filling the report.
  bench.Feed(DevicePayloadPacket(BatteryApp(52)));
  EXPECT_EQ(Batteries(), 1);
  // A short packet followed by bytes that are not part of it.
  Bytes report = Report(DevicePayloadPacket(BatteryApp(3), 8));
  std::fill(report.begin() + 15, report.end(), 0xAB);
  bench.host.OnReport(report);
  EXPECT_EQ(Batteries(), 2);
}

TEST_F(EngineLinkTest, PacketSpanningThreeReportsIsDispatchedAfterTheThird) {
  const size_t L = 64;
  const Bytes packet = DevicePayloadPacket(BatteryApp(2 * L + 5 - 12, 0x11));
  ASSERT_EQ(packet.size(), 2 * L + 5);
  Bytes third(packet.begin() + 2 * L, packet.end());
  third.resize(L, 0xEE);  // surplus bytes after the packet are ignored
  bench.host.OnReport(Bytes(packet.begin(), packet.begin() + L));
  bench.host.OnReport(Bytes(packet.begin() + L, packet.begin() + 2 * L));
  EXPECT_EQ(Batteries(), 0);
  EXPECT_TRUE(bench.written.empty());
  bench.host.OnReport(third);
  EXPECT_EQ(Batteries(), 1);
  EXPECT_EQ(bench.written.size(), 1u);
}

TEST_F(EngineLinkTest, ContinuationIsAppendedEvenWhenItLooksLikeAStart) {
  const size_t L = 16;
  Bytes app = BatteryApp(L + 2 - 12 + 4);  // packet of L + 6 bytes
  const Bytes packet = DevicePayloadPacket(app);
  ASSERT_GT(packet.size(), L);
  // Make the continuation begin with FF 5A by choosing the payload bytes that land there.
  app[L - 11] = 0xFF;
  app[L - 10] = 0x5A;
  const Bytes tricky = DevicePayloadPacket(app);
  bench.Feed(Bytes(tricky.begin(), tricky.begin() + L), L);
  bench.Feed(Bytes(tricky.begin() + L, tricky.end()), L);
  EXPECT_EQ(Batteries(), 1);
}

TEST_F(EngineLinkTest, DetectSequenceMidReassemblyRestartsBringUpAndKeepsThePartialPacket) {
  const size_t L = 64;
  const Bytes packet = DevicePayloadPacket(BatteryApp(L + 10));
  bench.host.OnReport(Bytes(packet.begin(), packet.begin() + L));
  bench.Feed(link::kDetectSequence, L);
  EXPECT_EQ(bench.engine.state(), protocol::kStateDetect);
  EXPECT_EQ(bench.LastPacket(), Bytes(link::kDetectSequence.begin(), link::kDetectSequence.end()));
  bench.Feed(Bytes(packet.begin() + L, packet.end()), L);
  EXPECT_EQ(Batteries(), 1);
}

TEST_F(EngineLinkTest, LengthBeyondTheReassemblyBufferIsDroppedAndTheNextReportStartsAfresh) {
  Bytes huge = Report(DevicePayloadPacket(BatteryApp(3)));
  huge[2] = 0x10;  // 4097 bytes announced
  huge[3] = 0x01;
  bench.host.OnReport(huge);
  bench.Feed(DevicePayloadPacket(BatteryApp(3), 9));
  EXPECT_EQ(Batteries(), 1);
}

TEST_F(EngineLinkTest, JunkContinuationFailsTheCheckAndABadStartIsDropped) {
  const size_t L = 64;
  const Bytes packet = DevicePayloadPacket(BatteryApp(L + 10));
  bench.host.OnReport(Bytes(packet.begin(), packet.begin() + L));
  // The continuation never comes; a bad report while a continuation is expected is appended,
  // completing the packet with junk that fails its check.
  bench.host.OnReport(Bytes(L, 0x33));
  EXPECT_EQ(Batteries(), 0);
  // Now a start is expected again: a report not starting with FF 5A is dropped, and a whole
  // packet after it is taken.
  bench.host.OnReport(Bytes(L, 0x44));
  bench.Feed(DevicePayloadPacket(BatteryApp(3), 11));
  EXPECT_EQ(Batteries(), 1);
}

TEST_F(EngineLinkTest, SequenceNumberAdvancesOnEveryAckAndWrapsFrom250To1) {
  std::vector<int> seen;
  for (int i = 0; i < 251; ++i) {
    seen.push_back(bench.engine.tx_sequence());
    // Alternating sessions: acknowledgements on any session count.
    bench.Feed(BareAck(static_cast<uint8_t>(i), 0, i % 2 ? link::kSessionAccessory : 0));
  }
  EXPECT_EQ(seen.front(), 1);
  EXPECT_EQ(seen[249], 250);
  EXPECT_EQ(seen[250], 1);
  for (int s : seen) EXPECT_TRUE(s >= 1 && s <= 250) << s;
}

TEST_F(EngineLinkTest, InvalidPacketChangesNothing) {
  Bytes packet = DevicePayloadPacket(BatteryApp(3));
  packet.back() ^= 0x01;
  bench.Feed(packet);
  EXPECT_EQ(bench.engine.tx_sequence(), 1);
  EXPECT_TRUE(bench.written.empty());
  EXPECT_TRUE(bench.listener.events.empty());
}

TEST(BuildEaPacket, FiftyTwoBytesMakeSixtyFourAndFiftyThreeMakeNothing) {
  protocol::mfi engine;
  engine.BuildEaPacket(Bytes(52, 0x5C));
  ASSERT_EQ(engine.pending().length, 64);
  const Bytes first(engine.pending().packet().begin(), engine.pending().packet().end());
  EXPECT_TRUE(link::CheckLinkPacket(first));
  EXPECT_EQ((Bytes{first[4], first[7], first[9], first[10]}), (Bytes{0x40, 11, 0x00, 0x01}));

  engine.BuildEaPacket(Bytes(53, 0x5C));
  EXPECT_EQ(engine.pending().length, 64);
  EXPECT_TRUE(std::equal(first.begin(), first.end(), engine.pending().bytes.begin()));
}

}  // namespace
}  // namespace qz3::test

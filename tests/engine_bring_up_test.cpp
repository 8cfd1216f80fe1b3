// Bring-up and identification, driven by hand-made device packets and manual ticks.
#include <gtest/gtest.h>

#include <string>

#include "test_support.h"

namespace qz3::test {
namespace {

using protocol::kNotifyIdentified;

// The detect packet as the start-up tests expect to see it written, copied into Bytes so it
// compares directly with EngineBench::PacketOf.
const Bytes kDetect(link::kDetectSequence.begin(), link::kDetectSequence.end());

// Builds one identification parameter. It starts with a big-endian two-byte length that counts its
// own four header bytes, the data and the optional terminator, then a big-endian two-byte id, then
// the data. The vector starts zeroed, so the terminator is simply the last byte left untouched.
// Example: Parameter(1, "QZ3") gives 00 08 00 01 'Q' 'Z' '3' 00.
Bytes Parameter(uint16_t id, std::string_view data, bool terminated = true) {
  const size_t length = 4 + data.size() + (terminated ? 1 : 0);
  Bytes p(length, 0);
  p[0] = static_cast<uint8_t>(length >> 8);
  p[1] = static_cast<uint8_t>(length);
  p[2] = static_cast<uint8_t>(id >> 8);
  p[3] = static_cast<uint8_t>(id);
  std::copy(data.begin(), data.end(), p.begin() + 4);
  return p;
}

// The device's identification message on the control session.
Bytes Identification(const Bytes& parameters, int length_adjust = 0) {
  // length_adjust changes only the announced length, not the bytes that follow, so a test can
  // announce fewer bytes than it sends. With no adjustment the length is the six head bytes plus
  // the parameters.
  const int message_length = 6 + static_cast<int>(parameters.size()) + length_adjust;
  const Bytes head = {
      0x40, 0x40, static_cast<uint8_t>(message_length >> 8), static_cast<uint8_t>(message_length),
      0x1D, 0x01};
  const Bytes msg = Concat({head, parameters});
  // Sent as an acknowledged control-session packet with sequence 3 and acknowledgement 2, which a
  // fresh bench takes without any prior synchronisation.
  return link::BuildPacket(link::kControlAck, 3, 2, link::kSessionControl, msg);
}

// Six terminated parameters with ids 0 to 5. Id 3 carries the serial and id 4 the firmware version
// that the identification tests read back.
Bytes StandardParameters(std::string_view serial = "ABCDEFGHIJKL") {
  return Concat({Parameter(0, "Orbel"), Parameter(1, "QZ3"), Parameter(2, "Velmar"),
                 Parameter(3, serial), Parameter(4, "1.0.2"), Parameter(5, "1.0")});
}

// Strips the nine header bytes and the single trailing byte of a written packet, leaving the
// control message. In the synchronisation reply below these are FF 5A 00 1A C0 01 00 00 CC and the
// final 0x16.
Bytes ControlMessage(const Bytes& packet) {
  return Bytes(packet.begin() + 9, packet.end() - 1);
}

TEST(BringUp, SilentDeviceAtStartUpGetsThreeDetectsThenStartIdentification) {
  EngineBench bench;
  // Start(1) writes the first detect itself, so four ticks give five packets. Start and the first
  // two ticks send detects; the third and fourth ticks send StartIdentification.
  bench.host.Start(1);
  for (int second = 1; second <= 4; ++second) bench.host.OnTick();
  ASSERT_EQ(bench.written.size(), 5u);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(EngineBench::PacketOf(bench.written[i]), kDetect) << i;
  const Bytes start_identification = {0x40, 0x40, 0x00, 0x06, 0x1D, 0x00};
  for (int i = 3; i < 5; ++i) {
    const Bytes p = EngineBench::PacketOf(bench.written[i]);
    EXPECT_EQ(ControlMessage(p), start_identification) << i;
    EXPECT_EQ(p[5], 1) << "re-sent with the same sequence number";
  }
  // The retry timer stays at one second while the device is silent.
  EXPECT_EQ(bench.timer_ms, 1000);
  EXPECT_EQ(bench.listener.trace,
            "mfiDecete\nin\nmfiDecete\nmfiDecete\nStartIdentification\nStartIdentification\n");
}

TEST(BringUp, SilentDeviceAfterAnArrivalGetsTheDetectSequenceForever) {
  EngineBench bench;
  // With 2, silent ticks never move on to StartIdentification: one detect from Start and one per
  // tick make 21.
  bench.host.Start(2);
  for (int second = 1; second <= 20; ++second) bench.host.OnTick();
  ASSERT_EQ(bench.written.size(), 21u);
  for (const auto& r : bench.written) EXPECT_EQ(EngineBench::PacketOf(r), kDetect);
}

TEST(BringUp, WalksTheStatesOnTheDeviceAnswers) {
  EngineBench bench;
  bench.host.Start(2);
  // Link synchronisation from the device (ack number 0): the reply carries s = 1, a = 0.
  bench.Feed(link::BuildPacket(link::kControlSyn, 1, 0, 0, link::kSyncParameters));
  ASSERT_EQ(bench.engine.state(), protocol::kStateSyncReply);
  const Bytes reply = bench.LastPacket();
  // Bytes 2 and 3 hold the total length 0x001A = 26, byte 5 the sequence 1 and byte 6 the
  // acknowledgement 0.
  ASSERT_EQ(reply.size(), 26u);
  EXPECT_EQ(Bytes(reply.begin(), reply.begin() + 9),
            (Bytes{0xFF, 0x5A, 0x00, 0x1A, 0xC0, 0x01, 0x00, 0x00, 0xCC}));
  EXPECT_EQ(Bytes(reply.begin() + 9, reply.end() - 1),
            Bytes(link::kSyncParameters.begin(), link::kSyncParameters.end()));
  EXPECT_EQ(reply.back(), 0x16);

  // The acknowledgement of the synchronisation reply is what moves the engine on to
  // StartIdentification.
  bench.Feed(BareAck(2, 1));
  EXPECT_EQ(bench.engine.state(), protocol::kStateStartIdentification);
  // An acknowledgement now changes nothing: the identification message is awaited.
  bench.Feed(BareAck(3, 2));
  EXPECT_EQ(bench.engine.state(), protocol::kStateStartIdentification);

  bench.Feed(Identification(StandardParameters()));
  EXPECT_EQ(bench.engine.state(), protocol::kStateIdentificationAccepted);
  // Accepting the identification answers the device's 1D 01 with a control message ending 1D 02.
  EXPECT_EQ(ControlMessage(bench.LastPacket()), (Bytes{0x40, 0x40, 0x00, 0x06, 0x1D, 0x02}));
  // This acknowledgement is marked for the control session. The next step sends a 0x11 = 17-byte
  // control message, which with nine header bytes and one trailing byte makes the 27-byte packet
  // checked below.
  bench.Feed(BareAck(5, 4, link::kSessionControl));
  EXPECT_EQ(bench.engine.state(), protocol::kStateStartSession);
  EXPECT_EQ(ControlMessage(bench.LastPacket()),
            (Bytes{0x40, 0x40, 0x00, 0x11, 0xEA, 0x00, 0x00, 0x05, 0x00, 0x00, 0x00, 0x00, 0x06,
                   0x00, 0x01, 0x00, 0x00}));
  EXPECT_EQ(bench.LastPacket().size(), 27u);
  bench.Feed(BareAck(6, 5));
  EXPECT_EQ(bench.engine.state(), protocol::kStateGetCpSerial);
  // Once the session step is acknowledged, the engine asks for the serial with the one-byte
  // application command 0x0A.
  EXPECT_EQ(EngineBench::AppPayloadOf(bench.written.back()), Bytes{0x0A});
  // Every packet after the first carries the device's last acknowledgement number.
  EXPECT_EQ(bench.LastPacket()[6], 5);
  // The logged serial key is the last ten characters, C to L, of the twelve-letter serial.
  EXPECT_EQ(bench.listener.trace,
            "mfiDecete\nin\niPodAckSync\nStartIdentification\nserail_sn[10]=  0x43 0x44 0x45 "
            "0x46 0x47 0x48 0x49 0x4a 0x4b 0x4c \nIdentificationAccepted\n"
            "StartEAProtocolSession\ngetCpSerail\n");
}

TEST(BringUp, SynchronisationOfAnotherLengthOrSessionDoesNotStartBringUp) {
  // One synchronisation names session 10 instead of 0; the other carries 15 bytes in place of the
  // synchronisation parameters. Neither is answered.
  for (const Bytes& sync : {link::BuildPacket(link::kControlSyn, 1, 0, 10, link::kSyncParameters),
                            link::BuildPacket(link::kControlSyn, 1, 0, 0, Bytes(15, 1))}) {
    EngineBench bench;
    bench.Feed(sync);
    EXPECT_EQ(bench.engine.state(), protocol::kStateIdle);
    EXPECT_TRUE(bench.written.empty());
  }
}

struct IdentificationCase {
  const char* name;
  Bytes parameters;
  int length_adjust;
  // Whether kNotifyIdentified must fire exactly once or not at all.
  bool notified;
  std::string serial;
  std::string key;  // as text, zero bytes shown as '.'
  std::string firmware;
};

TEST(Identification, StoresWellFormedListsAndAlwaysAcceptsThem) {
  // The serial key is always ten bytes holding the serial's last ten characters right-aligned, so
  // XYZ leaves seven zero bytes in front. Malformed lists store nothing and do not notify, yet the
  // engine still moves to IdentificationAccepted.
  const IdentificationCase cases[] = {
      {"twelve-letter serial", StandardParameters(), 0, true, "ABCDEFGHIJKL", "CDEFGHIJKL",
       "1.0.2"},
      {"eleven-byte serial", StandardParameters("ABCDEFGHIJ"), 0, true, "ABCDEFGHIJ", "ABCDEFGHIJ",
       "1.0.2"},
      {"short serial fills the key from its end", StandardParameters("XYZ"), 0, true, "XYZ",
       ".......XYZ", "1.0.2"},
      {"unknown parameter id is skipped", Concat({StandardParameters(), Parameter(9, "extra")}), 0,
       true, "ABCDEFGHIJKL", "CDEFGHIJKL", "1.0.2"},
      {"version without its terminating zero is ignored",
       Concat({Parameter(3, "ABCDEFGHIJKL"), Parameter(4, "1.0.2", false)}), 0, true,
       "ABCDEFGHIJKL", "CDEFGHIJKL", ""},
      {"list shorter than its parameters", StandardParameters(), -3, false, "", "..........", ""},
      {"list longer than its parameters", StandardParameters(), 0 + 4, false, "", "..........", ""},
      {"parameter length below four", Bytes{0x00, 0x03, 0x00, 0x00, 0x00, 0x00}, 0, false, "",
       "..........", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EngineBench bench;
    Bytes params = c.parameters;
    if (c.length_adjust > 0) params.resize(params.size() + static_cast<size_t>(c.length_adjust));
    // A positive adjustment pads the message with zero bytes: a zero parameter length (< 4) at
    // the end; a negative one announces fewer bytes than the parameters take.
    bench.Feed(Identification(params, c.length_adjust < 0 ? c.length_adjust : 0));
    EXPECT_EQ(bench.listener.Count(kNotifyIdentified, 1), c.notified ? 1 : 0);
    EXPECT_EQ(bench.engine.state(), protocol::kStateIdentificationAccepted);
    const auto& info = bench.engine.device_info();
    EXPECT_EQ(info.serialNumber, c.serial);
    EXPECT_EQ(info.firmwareVersion, c.firmware);
    std::string key;
    // Zero bytes show as '.', so a key that was never filled reads as ten dots.
    for (uint8_t b : info.serialKey) key += b ? static_cast<char>(b) : '.';
    EXPECT_EQ(key, c.key);
  }
}

TEST(Identification, ListLongerThanTheLimitIsMalformed) {
  EngineBench bench;
  const std::string long_name(1100, 'n');
  // The 1100-byte name alone pushes the list past the engine's limit. The whole list is dropped,
  // including the serial that follows it, while the message is still accepted.
  bench.Feed(Identification(Concat({Parameter(0, long_name), Parameter(3, "ABCDEFGHIJKL")})), 2048);
  EXPECT_EQ(bench.listener.Count(kNotifyIdentified, 1), 0);
  EXPECT_EQ(bench.engine.device_info().name, "");
  EXPECT_EQ(bench.engine.state(), protocol::kStateIdentificationAccepted);
}

// FirmwareLevel drops every dot and reads what is left only if it is exactly three digits. So
// "1.0.2", "102" and "..1.0.2.." give 102, while "2.0" (two digits), "1.0.10" (four), "1.a.2" and
// "" give -1. FirmwareNewerThan compares that level strictly with its bound: 101 is newer than 100
// but not than 101, and -1 is never newer.
TEST(FirmwareLevel, ThreeDigitsAfterTheDotsAreRemoved) {
  const struct {
    const char* version;
    int level;
    bool above100;
    bool above101;
  } cases[] = {
      {"1.0.1", 101, true, false}, {"1.0.2", 102, true, true},   {"1.0.0", 100, false, false},
      {"2.0", -1, false, false},   {"1.0.10", -1, false, false}, {"", -1, false, false},
      {"1.a.2", -1, false, false}, {"102", 102, true, true},     {"..1.0.2..", 102, true, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(protocol::FirmwareLevel(c.version), c.level) << c.version;
    EXPECT_EQ(protocol::FirmwareNewerThan(c.version, 100), c.above100) << c.version;
    EXPECT_EQ(protocol::FirmwareNewerThan(c.version, 101), c.above101) << c.version;
  }
}

// Before the reset, the battery reply 81 9A 01 sets 4.10 V and the serial key comes from
// CDEFGHIJKL. ResetEngine clears the identification strings, sets the link counters back to
// sequence 1 and acknowledgement 0, and returns to idle. The battery text and the key survive.
TEST(ResetEngine, KeepsRecordsBatteryAndKeyButForgetsTheDevice) {
  EngineBench bench;
  bench.Feed(Identification(StandardParameters()));
  bench.Feed(DevicePayloadPacket(Bytes{0x81, 0x9A, 0x01}));
  bench.engine.ResetEngine();
  const auto& info = bench.engine.device_info();
  EXPECT_EQ(info.serialNumber, "");
  EXPECT_EQ(info.name, "");
  EXPECT_EQ(info.batteryText, "4.10 V");
  EXPECT_EQ(info.serialKey[0], 'C');
  EXPECT_EQ(bench.engine.tx_sequence(), 1);
  EXPECT_EQ(bench.engine.peer_ack(), 0);
  EXPECT_EQ(bench.engine.state(), protocol::kStateIdle);
}

}  // namespace
}  // namespace qz3::test

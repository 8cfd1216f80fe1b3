// The simulated device at the byte level: what it sends for what the host writes.
#include "sim/sim_device.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "link/link_codec.h"
#include "protocol/firmware_checksum.h"
#include "protocol/unlock.h"

namespace qz3::sim {
namespace {

using Bytes = std::vector<uint8_t>;
using std::chrono::milliseconds;

// Builds one output report of exactly report_length bytes: byte 0 stays 0 as the report id, the
// data follows from byte 1, and anything past report_length - 1 bytes is cut off. A 65-byte report
// therefore carries at most 64 packet bytes. report_length must be at least 1.
Bytes OutputReport(std::span<const uint8_t> data, size_t report_length) {
  Bytes report(report_length, 0);
  std::copy_n(data.begin(), std::min(data.size(), report_length - 1), report.begin() + 1);
  return report;
}

// Wraps an application payload as an accessory data packet: the two bytes 0x00 0x01 come first,
// then the payload, and BuildPacket adds flag byte 0x40, the sequence number, acknowledgement 0
// and session 11. A 19-byte setpara payload gives a 31-byte packet: the 9-byte header, 2 prefix
// bytes, 19 payload bytes and a trailing checksum byte.
Bytes AppPacket(uint8_t seq, std::span<const uint8_t> app) {
  Bytes payload = {0x00, 0x01};
  payload.insert(payload.end(), app.begin(), app.end());
  return link::BuildPacket(0x40, seq, 0, 11, payload);
}
// Lets a test write an opcode and its arguments as a brace list; it forwards them as a span to the
// overload above.
Bytes AppPacket(uint8_t seq, std::initializer_list<uint8_t> app) {
  return AppPacket(seq, std::span<const uint8_t>(app.begin(), app.size()));
}

// The host's side of the wire, kept minimal: packets go out one per output report, and the
// device's input reports are joined back into packets the way the host reassembles them.
struct Host {
  explicit Host(SimConfig config = {}) : device(std::move(config)) {}

  // Sends the whole packet in a single report of the device's output length, so a packet longer
  // than that length minus one is truncated. The spanning test calls HostWrite itself to split a
  // packet over two reports.
  void Write(std::span<const uint8_t> packet) {
    device.HostWrite(OutputReport(packet, device.config().output_report_length));
  }
  void Command(uint8_t seq, std::initializer_list<uint8_t> app) { Write(AppPacket(seq, app)); }
  void Command(uint8_t seq, std::span<const uint8_t> app) { Write(AppPacket(seq, app)); }

  // Drains every report the device has queued and returns them as whole packets, so each call sees
  // only what arrived since the previous drain.
  std::vector<Bytes> Packets() { return Reassemble(device.TakeReports()); }

  // Joins reports into packets in three cases. If a packet is pending, the report continues it. A
  // detect sequence at the start of a report is an 8-byte packet. Otherwise the report opens a new
  // packet, whose total length comes from its length field. Example with 65-byte reports: an
  // 82-byte packet fills all 64 data bytes of the first report, and the second report supplies the
  // missing 18.
  std::vector<Bytes> Reassemble(const std::vector<Bytes>& reports) const {
    // l is the number of packet bytes in each report, that is, the report length without the id
    // byte.
    const size_t report_length = device.config().input_report_length;
    const size_t l = report_length - 1;
    std::vector<Bytes> packets;
    Bytes partial;
    size_t expected = 0;
    for (const Bytes& report : reports) {
      EXPECT_EQ(report.size(), report_length);
      EXPECT_EQ(report[0], 0x00) << "report id";
      const std::span<const uint8_t> data = std::span(report).subspan(1);
      // A continuation report is not checked for a packet start or a detect sequence, because its
      // bytes are the middle of a packet.
      if (expected != 0) {
        // Takes only the bytes still missing. Whatever follows in the last report is padding and
        // is dropped.
        const size_t take = std::min(expected - partial.size(), l);
        partial.insert(partial.end(), data.begin(), data.begin() + static_cast<ptrdiff_t>(take));
        if (partial.size() == expected) {
          packets.push_back(partial);
          partial.clear();
          expected = 0;
        }
      } else if (link::IsDetectSequence(data)) {
        packets.emplace_back(data.begin(), data.begin() + 8);
      } else {
        // EXPECT does not stop the loop, so the length field is read even when the start bytes are
        // wrong.
        EXPECT_TRUE(data[0] == 0xFF && data[1] == 0x5A) << "report without a packet start";
        const size_t total = link::PacketLengthField(data);
        // A packet that fits in one report is cut at its length, which drops the zero padding
        // after it.
        if (total <= l) {
          packets.emplace_back(data.begin(), data.begin() + static_cast<ptrdiff_t>(total));
        } else {
          // Keeps the whole data area, since a packet longer than l fills the report completely.
          partial.assign(data.begin(), data.end());
          expected = total;
        }
      }
    }
    // A packet still pending after the last report is reported as a failure and is left out of the
    // result.
    EXPECT_EQ(expected, 0u) << "a packet was left incomplete";
    return packets;
  }

  SimDevice device;
};

// The application payload of an accessory data packet (opcode first).
Bytes App(const Bytes& packet) {
  // Byte 7 is the session byte, and 11 marks accessory data. Twelve bytes is the smallest packet
  // that has room for the header, the two prefix bytes and the trailing checksum.
  EXPECT_EQ(packet[7], 11) << "not an accessory data packet";
  EXPECT_GE(packet.size(), 12u);
  // Skips the 9-byte header and the two bytes before the opcode, and drops the final checksum
  // byte.
  return Bytes(packet.begin() + 11, packet.end() - 1);
}

// The one packet the device sent, checked for framing and checksums.
Bytes OnlyPacket(Host& host) {
  const auto packets = host.Packets();
  EXPECT_EQ(packets.size(), 1u);
  // Returns twelve zero bytes instead of nothing, so that callers such as App can index the result
  // without going out of range. App then fails its session check and yields an empty payload.
  if (packets.size() != 1) return Bytes(12, 0);
  EXPECT_TRUE(link::CheckLinkPacket(packets[0]));
  return packets[0];
}

bool IsBareAck(const Bytes& p) {
  // A bare acknowledgement is the 9-byte header alone, with flag 0x40 and session 0.
  return p.size() == 9 && p[4] == 0x40 && p[7] == 0 && link::CheckLinkPacket(p);
}

// --- link and bring-up ---

TEST(SimDeviceLink, DetectSequenceIsAnsweredWithTheLinkSynchronisation) {
  Host host;
  // No sequence number is in play yet: the detect sequence is the first thing the host writes.
  host.device.HostWrite(OutputReport(link::kDetectSequence, 65));
  const auto reports = host.device.TakeReports();
  ASSERT_EQ(reports.size(), 1u);
  Bytes expected = {0x00,
                    // header: length 26, SYN, sequence 1, nothing acknowledged yet, session 0
                    0xFF, 0x5A, 0x00, 0x1A, 0x80, 0x01, 0x00, 0x00, 0x0C,
                    // the link parameters and their checksum
                    0x01, 0x7F, 0xFF, 0xFF, 0x03, 0xE8, 0x00, 0x64, 0x03, 0x01, 0x0A, 0x00, 0x01,
                    0x0B, 0x02, 0x01, 0x16};
  // One id byte and the 26-byte packet make 27 bytes. The rest of the 65-byte report is zero
  // padding.
  expected.resize(65, 0);
  EXPECT_EQ(reports[0], expected);
}

TEST(SimDeviceLink, BringUpPacketsAreAnsweredInOrder) {
  // Three control messages carried in session 10. They differ from one another in their final byte
  // or bytes.
  const Bytes start_identification = {0x40, 0x40, 0x00, 0x06, 0x1D, 0x00};
  const Bytes identification_accepted = {0x40, 0x40, 0x00, 0x06, 0x1D, 0x02};
  const Bytes start_session = {0x40, 0x40, 0x00, 0x11, 0xEA, 0x00, 0x00, 0x05, 0x00,
                               0x00, 0x00, 0x00, 0x06, 0x00, 0x01, 0x00, 0x00};
  // Flipping the lowest bit of the last byte, the packet checksum, makes the device reject the
  // packet.
  Bytes bad_checksum = AppPacket(9, {0x0A});
  bad_checksum.back() ^= 0x01;
  struct Case {
    const char* what;
    Bytes packet;
    size_t answers;   // packets the device sends
    uint8_t session;  // of the answer
    size_t length;    // of the answer
  };
  // The cases run in order on one device, so each one depends on the link state left by the cases
  // before it. The serial reply is 43 bytes: 9 header bytes, 2 prefix bytes, a 31-byte payload and
  // the checksum.
  const Case cases[] = {
      {"sync reply", link::BuildPacket(0xC0, 1, 1, 0, link::kSyncParameters), 1, 0, 9},
      {"StartIdentification", link::BuildPacket(0x40, 2, 2, 10, start_identification), 1, 10, 80},
      {"IdentificationAccepted", link::BuildPacket(0x40, 3, 3, 10, identification_accepted), 1, 0,
       9},
      {"StartEAProtocolSession", link::BuildPacket(0x40, 4, 4, 10, start_session), 1, 0, 9},
      {"host's bare ack", link::BuildPacket(0x40, 5, 5, 0, {}), 0, 0, 0},
      {"unknown control message",
       link::BuildPacket(0x40, 6, 5, 10, Bytes{0x40, 0x40, 0x00, 0x06, 0x1D, 0x07}), 0, 0, 0},
      {"packet with a bad checksum", bad_checksum, 0, 0, 0},
      {"getCpSerial", AppPacket(7, {0x0A}), 1, 11, 43},
  };
  Host host;
  // The synchronisation is drained so that the first packet checked below is the device's answer
  // to the sync reply.
  host.device.HostWrite(OutputReport(link::kDetectSequence, 65));
  host.device.TakeReports();
  uint8_t last_seq = 1;  // the synchronisation had sequence number 1
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    host.Write(c.packet);
    const auto packets = host.Packets();
    ASSERT_EQ(packets.size(), c.answers);
    if (c.answers == 0) continue;
    const Bytes& answer = packets[0];
    EXPECT_TRUE(link::CheckLinkPacket(answer));
    EXPECT_EQ(answer[4], 0x40);
    // last_seq changes only when the device answers. The check therefore also proves that ignored
    // packets use up no sequence number.
    EXPECT_EQ(answer[5], last_seq + 1) << "every packet has a sequence number of its own";
    // Byte 5 of the host's packet is its sequence number, and the device echoes it in byte 6.
    EXPECT_EQ(answer[6], c.packet[5]) << "byte 6 acknowledges the host's packet";
    EXPECT_EQ(answer[7], c.session);
    EXPECT_EQ(answer.size(), c.length);
    last_seq = answer[5];
  }
}

TEST(SimDeviceLink, IdentificationCarriesTheSixZeroTerminatedTexts) {
  SimConfig config;
  config.name = "Nm";
  config.model = "M";
  config.manufacturer = "Mk";
  config.serial_number = "ABCDEFGHIJKL";
  config.firmware_version = "1.0.1";
  config.hardware_version = "2";
  config.input_report_length = 17;  // 16 packet bytes a report: the packet needs five
  Host host(config);
  // The packet is sent with no detect sequence beforehand, and the device still answers it.
  host.Write(link::BuildPacket(0x40, 2, 0, 10, Bytes{0x40, 0x40, 0x00, 0x06, 0x1D, 0x00}));
  const Bytes packet = OnlyPacket(host);
  // The control message lies between the 9-byte header and the final checksum byte.
  const Bytes message(packet.begin() + 9, packet.end() - 1);
  // clang-format off
  const Bytes expected = {
      0x40, 0x40, 0x00, 0x3B, 0x1D, 0x01,  // 6 + 53 bytes of parameters
      0x00, 0x07, 0x00, 0x00, 'N', 'm', 0,
      0x00, 0x06, 0x00, 0x01, 'M', 0,
      0x00, 0x07, 0x00, 0x02, 'M', 'k', 0,
      0x00, 0x11, 0x00, 0x03, 'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H', 'I', 'J', 'K', 'L', 0,
      0x00, 0x0A, 0x00, 0x04, '1', '.', '0', '.', '1', 0,
      0x00, 0x06, 0x00, 0x05, '2', 0,
  };
  // clang-format on
  EXPECT_EQ(message, expected);
}

TEST(SimDeviceLink, HostPacketSpanningTwoOutputReportsIsReassembled) {
  SimConfig config;
  config.output_report_length = 17;  // 16 packet bytes a report; setpara takes 31
  Host host(config);
  // An 18-byte setting record. Together with the opcode it makes a 19-byte payload and a 31-byte
  // packet.
  const protocol::SettingRecord record = {1,  2, 3,  4,  5,  6,  0,  12, 0,
                                          10, 1, 24, 24, 24, 24, 24, 24, 0};
  Bytes app = {0x01};
  app.insert(app.end(), record.begin(), record.end());
  const Bytes packet = AppPacket(3, app);
  ASSERT_EQ(packet.size(), 31u);

  // A report without a packet start is dropped and does not disturb what follows.
  host.device.HostWrite(OutputReport(Bytes{0x12, 0x34, 0x56}, 17));
  // The first 16 bytes fill the report's data area completely.
  host.device.HostWrite(OutputReport(std::span(packet).first(16), 17));
  EXPECT_TRUE(host.device.TakeReports().empty()) << "nothing before the packet is complete";
  // The remaining 15 bytes complete the packet, and only then does the device answer.
  host.device.HostWrite(OutputReport(std::span(packet).subspan(16), 17));
  const Bytes answer = OnlyPacket(host);
  EXPECT_TRUE(IsBareAck(answer));
  // The acknowledgement refers to sequence number 3, which is the one AppPacket gave the packet.
  EXPECT_EQ(answer[6], 3);
  EXPECT_EQ(host.device.setting(), record);
}

TEST(SimDeviceLink, ReconnectStartsTheSequenceNumbersAgain) {
  Host host;
  // Two answered commands move the device's sequence number past its starting value before the
  // reconnect.
  host.Command(4, {0x0A});
  host.Command(5, {0x22});
  host.Packets();
  host.device.Reconnect();
  host.device.HostWrite(OutputReport(link::kDetectSequence, 65));
  const Bytes sync = OnlyPacket(host);
  // After a reconnect the synchronisation again has sequence number 1 and acknowledges nothing,
  // just as on a fresh device.
  EXPECT_EQ(sync[5], 1);
  EXPECT_EQ(sync[6], 0);
}

// --- reports ---

TEST(SimDeviceReports, PacketLongerThanOneReportContinuesInTheNextOnes) {
  struct Case {
    uint16_t input_report_length;
    size_t reports;
  };
  // The preset names reply is an 82-byte packet.
  const Case cases[] = {{65, 2}, {33, 3}, {83, 1}, {82, 2}, {2, 82}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input_report_length);
    SimConfig config;
    config.input_report_length = c.input_report_length;
    Host host(config);
    host.Command(6, {0x22});
    const auto reports = host.device.TakeReports();
    ASSERT_EQ(reports.size(), c.reports);
    Bytes joined;
    for (const Bytes& r : reports) {
      ASSERT_EQ(r.size(), c.input_report_length);
      EXPECT_EQ(r[0], 0x00);
      // Joins the data areas only; every report's id byte is dropped.
      joined.insert(joined.end(), r.begin() + 1, r.end());
    }
    // The packet, then nothing but the zero padding of the last report.
    ASSERT_GE(joined.size(), 82u);
    // The first 82 joined bytes are the packet. Only padding can follow them.
    const Bytes packet(joined.begin(), joined.begin() + 82);
    EXPECT_TRUE(link::CheckLinkPacket(packet));
    EXPECT_TRUE(std::all_of(joined.begin() + 82, joined.end(), [](uint8_t b) { return b == 0; }));
    const Bytes app = App(packet);
    // The payload opens with opcode 0xA2 and a run of values, followed by zero-padded names that
    // start at offsets 10 and 20. A further name starts at offset 60.
    const Bytes expected_start = {0xA2, 3, 4, 4, 4, 4,   4,   0,   0,   0, 'K', 'T', 'V', 0, 0,
                                  0,    0, 0, 0, 0, 'L', 'i', 'v', 'e', 0, 0,   0,   0,   0, 0};
    // 82 packet bytes minus the 9-byte header, the 2 prefix bytes and the checksum leave 70.
    ASSERT_EQ(app.size(), 70u);
    EXPECT_TRUE(std::equal(expected_start.begin(), expected_start.end(), app.begin()));
    EXPECT_EQ(std::string(app.begin() + 60, app.begin() + 64), "Warm");
  }
}

TEST(SimDeviceReports, QueryRepliesFollowTheDeviceState) {
  struct Case {
    const char* firmware;
    uint8_t advanced_length;
  };
  // Among these firmware versions, only "1.0.2" gives the 23-byte advanced block. An empty version
  // and "2.0" fall back to 20 bytes, like "1.0.1".
  const Case cases[] = {{"1.0.2", 23}, {"1.0.1", 20}, {"", 20}, {"2.0", 20}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.firmware);
    SimConfig config;
    config.firmware_version = c.firmware;
    // Index 20 lies just past the first 20 bytes, so it appears only in a 23-byte reply.
    config.advanced[20] = 1;  // denoise on, seen only by newer firmware
    Host host(config);
    host.Command(8, {0x02, 0x02});
    const Bytes app = App(OnlyPacket(host));
    // Four head bytes (the opcode and the three block lengths), then 18 setting bytes, the
    // advanced block and 7 texiao bytes. For "1.0.2" that is 4 + 18 + 23 + 7 = 52.
    ASSERT_EQ(app.size(), 4u + 18 + c.advanced_length + 7);
    EXPECT_EQ(app[0], 0x83);
    EXPECT_EQ(app[1], 0x12);
    EXPECT_EQ(app[2], c.advanced_length);
    EXPECT_EQ(app[3], 7);
    EXPECT_TRUE(std::equal(config.setting.begin(), config.setting.end(), app.begin() + 4));
    // The advanced block starts at offset 22, after the 4 head bytes and the 18 setting bytes. The
    // texiao block follows it directly.
    EXPECT_TRUE(std::equal(config.advanced.begin(), config.advanced.begin() + c.advanced_length,
                           app.begin() + 22));
    EXPECT_TRUE(std::equal(config.texiao.begin(), config.texiao.end(),
                           app.begin() + 22 + c.advanced_length));
  }

  Host host;
  host.Command(9, {0x0A});
  Bytes expected_serial = {0x8A, 'C', 'P', '2', '4', '1', '2', '0', '0', '0', '0', '0', '1'};
  // The serial reply is 31 bytes long: the opcode, the text, and zeros up to the end.
  expected_serial.resize(31, 0);
  EXPECT_EQ(App(OnlyPacket(host)), expected_serial);
}

TEST(SimDeviceReports, SpontaneousReportsFollowSimulatedTime) {
  SimConfig config;
  config.battery_period = milliseconds(1000);
  config.params_period = milliseconds(2500);
  Host host(config);
  auto opcodes = [&] {
    Bytes ops;
    for (const Bytes& p : host.Packets()) ops.push_back(App(p)[0]);
    return ops;
  };
  // Nothing is due at 999 ms. The first battery report falls at 1000 ms.
  host.device.Advance(milliseconds(999));
  EXPECT_EQ(opcodes(), Bytes{});
  // The timed battery report is due now. The on-demand one below queues a second report, so two
  // are expected.
  host.device.Advance(milliseconds(1));
  host.device.SendBattery();  // on demand as well
  const auto battery = host.Packets();
  ASSERT_EQ(battery.size(), 2u);
  EXPECT_EQ(App(battery[0]), (Bytes{0x81, 0x9A, 0x01}));  // 410: 4.10 V
  EXPECT_NE(battery[0], battery[1]) << "two battery reports in a row must differ";
  // 2000 B, 2500 P, 3000 B, 4000 B, 5000 B and P (the battery first).
  host.device.Advance(milliseconds(4000));
  EXPECT_EQ(opcodes(), (Bytes{0x81, 0x83, 0x81, 0x81, 0x81, 0x83}));
  // The last event was at 5000 ms. The next battery report is due at 6000 ms, before the
  // parameters at 7500 ms, so 1000 ms remain.
  EXPECT_EQ(host.device.TimeToNextSpontaneous(), milliseconds(1000));

  // A period of zero switches off that kind of spontaneous report, and with both off no next time
  // is reported.
  host.device.mutable_config().battery_period = milliseconds(0);
  host.device.mutable_config().params_period = milliseconds(0);
  host.device.Advance(milliseconds(10000));
  EXPECT_EQ(opcodes(), Bytes{});
  EXPECT_EQ(host.device.TimeToNextSpontaneous(), std::nullopt);

  // SendDetect queues a detect sequence as a report of its own, unrelated to the clock.
  host.device.SendDetect();
  const auto reports = host.device.TakeReports();
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_TRUE(link::IsDetectSequence(std::span(reports[0]).subspan(1)));
}

// --- commands ---

TEST(SimDeviceCommands, RepeatedCommandIsAnsweredAgainWithANewSequenceNumber) {
  Host host;
  const protocol::SettingRecord record = {16, 0, 6, 20, 1, 20, 2, 24, 11,
                                          20, 0, 0, 48, 0, 48, 0, 48, 0};
  Bytes app = {0x01};
  app.insert(app.end(), record.begin(), record.end());
  host.Command(7, app);
  const auto first = host.device.TakeReports();
  host.Command(7, app);  // the host's one-second retry: same packet, same sequence number
  const auto second = host.device.TakeReports();
  ASSERT_EQ(first.size(), 1u);
  ASSERT_EQ(second.size(), 1u);
  // A retry with the same sequence number still gets a fresh acknowledgement, because its own
  // sequence number differs.
  EXPECT_NE(first[0], second[0]) << "the host would drop an identical report";
  const auto packets = host.Reassemble({first[0], second[0]});
  for (const Bytes& p : packets) {
    EXPECT_TRUE(IsBareAck(p));
    EXPECT_EQ(p[6], 7);
  }
  // The device numbers its second answer one higher than its first.
  EXPECT_EQ(packets[1][5], packets[0][5] + 1);
  EXPECT_EQ(host.device.setting(), record);
  // The repeated command is recorded and applied a second time. The device does not filter
  // duplicates by sequence number.
  EXPECT_EQ(host.device.commands(), (Bytes{0x01, 0x01}));
}

TEST(SimDeviceCommands, CommandsAreAcknowledgedAndAppliedWhenValid) {
  // A fresh default configuration, used to prove that refused commands leave the state unchanged.
  const SimConfig defaults;
  struct Case {
    const char* what;
    const char* firmware;
    Bytes app;
    std::function<void(const SimDevice&)> check;
  };
  // Every case, including refused and unknown commands, must still be answered with a bare
  // acknowledgement of sequence number 12. Only the state check differs from case to case.
  const Case cases[] = {
      {"setpara valid",
       "1.0.2",
       {0x01, 0, 0, 0, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 48},
       [](const SimDevice& d) {
         EXPECT_EQ(d.setting(), (protocol::SettingRecord{0, 0, 0, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0,
                                                         0, 0, 0, 48}));
       }},
      {"setpara with delay 0 is refused",
       "1.0.2",
       {0x01, 0, 0, 0, 0, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
       [&](const SimDevice& d) { EXPECT_EQ(d.setting(), defaults.setting); }},
      {"SetAdvanced, all 23 bytes",
       "1.0.2",
       {0x04, 5, 16, 16, 16, 24, 1, 8, 8, 8, 1, 1, 20, 2, 1, 2, 1, 3, 1, 1, 1, 1, 16, 16},
       [](const SimDevice& d) {
         EXPECT_EQ(d.advanced(), (protocol::AdvancedRecord{5, 16, 16, 16, 24, 1, 8, 8, 8, 1,  1, 20,
                                                           2, 1,  2,  1,  3,  1, 1, 1, 1, 16, 16}));
       }},
      {"SetAdvanced with denoise_thr 17 is refused",
       "1.0.2",
       {0x04, 0, 12, 12, 12, 12, 0, 4, 4, 4, 0, 0, 10, 1, 0, 0, 0, 0, 0, 0, 0, 0, 17, 8},
       [&](const SimDevice& d) { EXPECT_EQ(d.advanced(), defaults.advanced); }},
      {"SetAdvanced on firmware 1.0.1 takes 20 bytes",
       "1.0.1",
       {0x04, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0},
       [&](const SimDevice& d) {
         // On "1.0.1" only the first 20 bytes are applied. The last three keep their default
         // values, even though 23 bytes were sent.
         protocol::AdvancedRecord expected{};
         std::fill_n(expected.begin(), 20, 1);
         std::copy(defaults.advanced.begin() + 20, defaults.advanced.end(), expected.begin() + 20);
         EXPECT_EQ(d.advanced(), expected);
       }},
      {"SetTexiao",
       "1.0.2",
       {0x05, 9, 36, 1, 2, 3, 4, 36},
       [](const SimDevice& d) {
         EXPECT_EQ(d.texiao(), (protocol::TexiaoRecord{9, 36, 1, 2, 3, 4, 36}));
       }},
      {"SetTexiao with pad 37 is refused",
       "1.0.2",
       {0x05, 1, 1, 1, 1, 1, 1, 37},
       [&](const SimDevice& d) { EXPECT_EQ(d.texiao(), defaults.texiao); }},
      {"TryListen",
       "1.0.2",
       {0x07, 36},
       [](const SimDevice& d) { EXPECT_EQ(d.last_try_listen(), 36); }},
      {"setmix on",
       "1.0.2",
       {0x1A, 0x01, 0xFF},
       [](const SimDevice& d) { EXPECT_EQ(d.mix_switch(), 1); }},
      {"setcharge on",
       "1.0.2",
       {0x1B, 0x01, 0xFF},
       [](const SimDevice& d) {
         // Switching charge on leaves the mix switch at its default value of 0.
         EXPECT_EQ(d.charge_switch(), 1);
         EXPECT_EQ(d.mix_switch(), 0);
       }},
      {"SetRepPara, slot 5, 10-byte name",
       "1.0.2",
       {0x21, 5,  0x12, 10, 8,  8, 1,   5,   10,  10,  0,   12,  0,   10,  1,   24,
        24,   24, 24,   24, 24, 7, 'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H', 'I', 'J'},
       [&](const SimDevice& d) {
         // The payload is the slot, record length 0x12 = 18, name length 10, the 18-byte record
         // and the name. Only slot 5 changes.
         EXPECT_EQ(d.config().preset_names[5], "ABCDEFGHIJ");
         EXPECT_EQ(d.preset_records()[5], (protocol::SettingRecord{8, 8, 1, 5, 10, 10, 0, 12, 0, 10,
                                                                   1, 24, 24, 24, 24, 24, 24, 7}));
         EXPECT_EQ(d.config().preset_names[4], defaults.preset_names[4]);
       }},
      {"unknown opcode",
       "1.0.2",
       {0x3C, 1, 2},
       [&](const SimDevice& d) { EXPECT_EQ(d.setting(), defaults.setting); }},
  };
  // Each case gets a new device, so state never carries over from one case to the next.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SimConfig config;
    config.firmware_version = c.firmware;
    Host host(config);
    host.Command(12, c.app);
    const Bytes answer = OnlyPacket(host);
    EXPECT_TRUE(IsBareAck(answer));
    EXPECT_EQ(answer[6], 12);
    c.check(host.device);
    // The device logs each command's opcode once, whether it applied the command, refused it or
    // did not know it.
    EXPECT_EQ(host.device.commands(), Bytes{c.app[0]});
  }
}

TEST(SimDeviceCommands, MixAndChargeSwitchBothWays) {
  struct Step {
    Bytes app;
    int mix;
    int charge;
  };
  // The steps share one device, so each step's expected switches include the effects of the steps
  // before it.
  const Step steps[] = {
      {{0x1A, 0x01, 0xFF}, 1, 0}, {{0x1B, 0x01, 0xFF}, 1, 1}, {{0x1A, 0x00, 0x00}, 0, 1},
      {{0x1A, 0x01, 0x00}, 0, 1},  // neither on nor off: acknowledged, nothing changes
      {{0x1B, 0x00, 0x00}, 0, 0},
  };
  Host host;
  uint8_t seq = 1;
  for (const Step& step : steps) {
    host.Command(seq++, step.app);
    EXPECT_TRUE(IsBareAck(OnlyPacket(host)));
    EXPECT_EQ(host.device.mix_switch(), step.mix);
    EXPECT_EQ(host.device.charge_switch(), step.charge);
  }
}

// --- firmware writing ---

Bytes TestImage(size_t n) {
  Bytes image(n);
  // Deterministic image bytes (i * 7 + 3, cut to 8 bits), so a wrong offset shows up as a content
  // mismatch.
  for (size_t i = 0; i < n; ++i) image[i] = static_cast<uint8_t>(i * 7 + 3);
  return image;
}

Bytes StartCommand(uint32_t length, uint32_t checksum) {
  // Every byte starts as 0x10, the opcode. Bytes 1 to 8 are then overwritten with the
  // little-endian length and checksum.
  Bytes app(9, 0x10);
  link::WriteLe32(&app[1], length);
  link::WriteLe32(&app[5], checksum);
  return app;
}

Bytes DataCommand(const Bytes& image, uint32_t offset, size_t n) {
  // The layout is the opcode 0x12, a 4-byte little-endian offset at bytes 1 to 4, the count at
  // byte 5 and then the image bytes. n must fit in one byte, and offset + n must not pass the end
  // of the image.
  Bytes app = {0x12, 0, 0, 0, 0, static_cast<uint8_t>(n)};
  link::WriteLe32(&app[1], offset);
  app.insert(app.end(), image.begin() + offset, image.begin() + offset + n);
  return app;
}

// Writes the image as the host does: 44-byte blocks, the offset moving by the count the device
// reports. Returns the 0x92 replies.
std::vector<Bytes> SendImage(Host& host, const Bytes& image, uint8_t& seq) {
  std::vector<Bytes> replies;
  // The cap of 100 replies ends the loop if the device never moves the offset forward.
  for (uint32_t offset = 0; offset < image.size() && replies.size() < 100;) {
    host.Command(seq++, DataCommand(image, offset, std::min<size_t>(44, image.size() - offset)));
    const Bytes reply = App(OnlyPacket(host));
    replies.push_back(reply);
    // Any reply that is not a 7-byte status-1 reply leaves the offset where it is, so the same
    // block is sent again.
    if (reply.size() != 7 || reply[1] != 1) continue;
    // The offset moves by the count in the reply's last byte, not by the number of bytes sent.
    // This is how a short count gets its remaining bytes sent again.
    offset += reply[6];
  }
  return replies;
}

TEST(SimDeviceFirmware, ImageWrittenWithShortCountsIsConfirmedAndAppliedAtReconnect) {
  SimConfig config;
  // The device takes four bytes fewer than each block offers.
  config.data_count_shortfall = 4;
  Host host(config);
  const Bytes image = TestImage(100);
  uint8_t seq = 1;
  host.Command(seq++, StartCommand(100, protocol::FirmwareChecksum(image)));
  EXPECT_EQ(App(OnlyPacket(host)), (Bytes{0x90, 0x01}));
  // The 0x11 command must come after start and before any data block.
  host.Command(seq++, {0x11});
  EXPECT_EQ(App(OnlyPacket(host)), (Bytes{0x91, 0x01}));

  // Blocks of 44 taken as 40: offsets 0, 40, 80 (20 bytes, 16 taken), then the last 4 bytes,
  // no more than the shortfall, taken whole.
  const std::vector<Bytes> expected = {{0x92, 1, 0, 0, 0, 0, 40},
                                       {0x92, 1, 40, 0, 0, 0, 40},
                                       {0x92, 1, 80, 0, 0, 0, 16},
                                       {0x92, 1, 96, 0, 0, 0, 4}};
  EXPECT_EQ(SendImage(host, image, seq), expected);
  EXPECT_EQ(host.device.image(), image);
  // Writing every byte is not enough. Only the 0x13 command confirms the image.
  EXPECT_FALSE(host.device.image_confirmed());
  host.Command(seq++, {0x13});
  EXPECT_EQ(App(OnlyPacket(host)), (Bytes{0x93, 0x01}));
  EXPECT_TRUE(host.device.image_confirmed());
  EXPECT_EQ(host.device.firmware_version(), "1.0.2") << "the new version needs a restart";
  host.device.Reconnect();
  EXPECT_EQ(host.device.firmware_version(), "1.0.3");
}

TEST(SimDeviceFirmware, OverCommandChecksTheWholeImage) {
  const Bytes image = TestImage(90);
  const uint32_t checksum = protocol::FirmwareChecksum(image);
  struct Case {
    const char* what;
    uint32_t announced_checksum;
    size_t blocks;  // 44-byte blocks sent of the three
    uint8_t over_result;
    Bytes reply;
    bool confirmed;
  };
  // In the "device refuses" case the configured over_result of 0x07 is returned even though the
  // image is complete and its checksum matches.
  const Case cases[] = {
      {"complete and matching", checksum, 3, 1, {0x93, 0x01}, true},
      {"checksum differs", checksum + 1, 3, 1, {0x93, 0x04}, false},
      {"last block missing", checksum, 2, 1, {0x93, 0x04}, false},
      {"device refuses", checksum, 3, 0x07, {0x93, 0x07}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SimConfig config;
    config.over_result = c.over_result;
    Host host(config);
    uint8_t seq = 1;
    host.Command(seq++, StartCommand(90, c.announced_checksum));
    host.Command(seq++, {0x11});
    for (size_t b = 0; b < c.blocks; ++b) {
      const uint32_t offset = static_cast<uint32_t>(44 * b);
      host.Command(seq++, DataCommand(image, offset, std::min<size_t>(44, 90 - offset)));
    }
    // The start, 0x11 and data replies are drained here without being checked; this test is about
    // the 0x13 answer only.
    host.Packets();
    host.Command(seq++, {0x13});
    EXPECT_EQ(App(OnlyPacket(host)), c.reply);
    EXPECT_EQ(host.device.image_confirmed(), c.confirmed);
    host.device.Reconnect();
    EXPECT_EQ(host.device.firmware_version(), c.confirmed ? "1.0.3" : "1.0.2");
  }
}

TEST(SimDeviceFirmware, StartAndDataBlockAnswers) {
  const Bytes image = TestImage(200);
  struct Case {
    const char* what;
    std::function<void(SimConfig&)> configure;
    uint32_t length;
    std::vector<Bytes> blocks;  // data commands after start and erase
    Bytes start_reply;
    std::vector<Bytes> replies;  // to the data commands
    size_t image_size;           // bytes written
  };
  auto none = [](SimConfig&) {};
  // 196608 is the largest length accepted and one more is refused. In the past-the-length case,
  // offset 10 plus 44 bytes passes the announced 50, so nothing is written. With every second
  // block given status 2, the second block gets status 2 with count 0, the resent block is
  // accepted and 88 bytes are written. A silent device writes its block but sends no reply.
  const Case cases[] = {
      {"length 0", none, 0, {}, {0x90, 0x03}, {}, 0},
      {"length above the update area", none, 196609, {}, {0x90, 0x03}, {}, 0},
      {"largest length", none, 196608, {}, {0x90, 0x01}, {}, 0},
      {"start refused", [](SimConfig& c) { c.start_result = 0x05; }, 200, {}, {0x90, 0x05}, {}, 0},
      {"block reaching past the length",
       none,
       50,
       {DataCommand(image, 10, 44)},
       {0x90, 0x01},
       {{0x92, 3, 10, 0, 0, 0, 0}},
       0},
      {"every second block status 2",
       [](SimConfig& c) { c.data_status2_every = 2; },
       200,
       {DataCommand(image, 0, 44), DataCommand(image, 44, 44), DataCommand(image, 44, 44)},
       {0x90, 0x01},
       {{0x92, 1, 0, 0, 0, 0, 44}, {0x92, 2, 44, 0, 0, 0, 0}, {0x92, 1, 44, 0, 0, 0, 44}},
       88},
      {"other status",
       [](SimConfig& c) { c.data_other_status = 0x06; },
       200,
       {DataCommand(image, 0, 44)},
       {0x90, 0x01},
       {{0x92, 6, 0, 0, 0, 0, 0}},
       0},
      {"silent data",
       [](SimConfig& c) { c.data_silent = true; },
       200,
       {DataCommand(image, 0, 44)},
       {0x90, 0x01},
       {},
       44},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SimConfig config;
    c.configure(config);
    Host host(config);
    uint8_t seq = 1;
    host.Command(seq++, StartCommand(c.length, 0));
    EXPECT_EQ(App(OnlyPacket(host)), c.start_reply);
    host.Command(seq++, {0x11});
    host.Packets();
    std::vector<Bytes> replies;
    for (const Bytes& block : c.blocks) {
      host.Command(seq++, block);
      for (const Bytes& p : host.Packets()) replies.push_back(App(p));
    }
    EXPECT_EQ(replies, c.replies);
    EXPECT_EQ(host.device.image().size(), c.image_size);
    // Whatever was written must match the image from its start, whatever its size.
    EXPECT_TRUE(std::equal(host.device.image().begin(), host.device.image().end(), image.begin()));
    // Every data command counts, including those with status 2 and those that got no reply.
    EXPECT_EQ(host.device.blocks_received(), static_cast<int>(c.blocks.size()));
  }
}

TEST(SimDeviceFirmware, UnlockExchangeGuardsTheStartCommand) {
  SimConfig config;
  config.unlock_required = true;
  config.serial_number = "QZ3A24120001";
  Host host(config);
  const Bytes start = StartCommand(100, 0);
  host.Command(1, start);
  // While the device is locked, the start command gets the single byte 0x8F.
  EXPECT_EQ(App(OnlyPacket(host)), Bytes{0x8F});

  host.Command(2, {0x14});
  const Bytes challenge_reply = App(OnlyPacket(host));
  // The reply is the opcode 0x94 followed by the 12-byte challenge.
  ASSERT_EQ(challenge_reply.size(), 13u);
  ASSERT_EQ(challenge_reply[0], 0x94);
  const Bytes challenge(challenge_reply.begin() + 1, challenge_reply.end());
  host.Command(2, {0x14});  // re-sent with the same sequence number: the same challenge
  EXPECT_EQ(App(OnlyPacket(host)), challenge_reply);

  // The key is the last 10 characters of the serial number.
  const std::array<uint8_t, 10> key = {'3', 'A', '2', '4', '1', '2', '0', '0', '0', '1'};
  std::array<uint8_t, 12> challenge_array{};
  std::copy(challenge.begin(), challenge.end(), challenge_array.begin());
  // UnlockAnswer returns an optional. It is dereferenced here because this key and challenge are
  // expected to produce an answer.
  const auto right = *protocol::UnlockAnswer(key, challenge_array);
  Bytes wrong_key_answer = {0x15};
  // Ten characters taken from the front of the serial number instead of the end, so the answer
  // does not match.
  const std::array<uint8_t, 10> wrong_key = {'Q', 'Z', '3', 'A', '2', '4', '1', '2', '0', '0'};
  const auto wrong = *protocol::UnlockAnswer(wrong_key, challenge_array);
  wrong_key_answer.insert(wrong_key_answer.end(), wrong.begin(), wrong.end());
  host.Command(3, wrong_key_answer);
  // Status 2 means the answer was refused. The device stays locked and the start command is still
  // blocked.
  EXPECT_EQ(App(OnlyPacket(host)), (Bytes{0x95, 0x02}));
  EXPECT_FALSE(host.device.unlocked());
  host.Command(4, start);
  EXPECT_EQ(App(OnlyPacket(host)), Bytes{0x8F});

  Bytes answer = {0x15};
  answer.insert(answer.end(), right.begin(), right.end());
  host.Command(5, answer);
  EXPECT_EQ(App(OnlyPacket(host)), (Bytes{0x95, 0x01}));
  EXPECT_TRUE(host.device.unlocked());
  // The 0x16 command is answered with 0x96 and a status byte, 1 when the two area bytes match and
  // 2 when they do not.
  host.Command(6, {0x16, 0x01, 0xFF});
  EXPECT_EQ(App(OnlyPacket(host)), (Bytes{0x96, 0x01}));
  host.Command(7, {0x16, 0x01, 0x00});
  EXPECT_EQ(App(OnlyPacket(host)), (Bytes{0x96, 0x02})) << "area bytes that do not agree";
  host.Command(8, start);
  EXPECT_EQ(App(OnlyPacket(host)), (Bytes{0x90, 0x01}));

  // A new request draws a new challenge; a new connection forgets the unlock.
  host.Command(9, {0x14});
  EXPECT_NE(App(OnlyPacket(host)), challenge_reply);
  host.device.Reconnect();
  EXPECT_FALSE(host.device.unlocked());
  // After the reconnect the host may reuse sequence number 1, and the start command is blocked
  // again.
  host.Command(1, start);
  EXPECT_EQ(App(OnlyPacket(host)), Bytes{0x8F});
}

// --- faults ---

// A session's worth of traffic: bring-up answers, queries and commands.
std::vector<Bytes> Traffic(const SimConfig& config) {
  // Opens with a detect sequence, then sends 20 rounds of four commands, 80 in all. It returns the
  // raw reports without reassembly, so every fault stays visible.
  Host host(config);
  host.device.HostWrite(OutputReport(link::kDetectSequence, config.output_report_length));
  uint8_t seq = 1;
  for (int round = 0; round < 20; ++round) {
    host.Command(seq++, {0x0A});
    host.Command(seq++, {0x22});
    host.Command(seq++, {0x02, 0x02});
    host.Command(seq++, {0x1A, 0x01, 0xFF});
  }
  return host.device.TakeReports();
}

TEST(SimDeviceFaults, SeededFaultsRepeatExactly) {
  SimConfig config;
  // With 129-byte reports every packet fits in one report, so each report can be judged as a
  // packet on its own.
  config.input_report_length = 129;  // every packet in one report
  config.drop = 0.2;
  config.repeat = 0.2;
  config.corrupt = 0.2;
  config.seed = 7;
  const auto first = Traffic(config);
  // The same seed must give a byte-identical stream, and a different seed a different one.
  EXPECT_EQ(Traffic(config), first);
  config.seed = 8;
  EXPECT_NE(Traffic(config), first);

  // Each fault shows in the stream: fewer packets than answers, doubled reports, bad packets.
  SimConfig no_faults;
  no_faults.input_report_length = 129;
  const size_t clean = Traffic(no_faults).size();
  size_t doubled = 0;
  size_t bad = 0;
  // Counts adjacent reports that are identical, which is the sign of a repeated report.
  for (size_t i = 0; i + 1 < first.size(); ++i) doubled += first[i] == first[i + 1];
  for (const Bytes& r : first) {
    const std::span<const uint8_t> data = std::span(r).subspan(1);
    // Corruption keeps the length field intact, so it can still be used to cut out the packet.
    const size_t n = link::PacketLengthField(data);
    ASSERT_LE(n, data.size());
    bad += !link::CheckLinkPacket(data.first(n));
  }
  EXPECT_GT(doubled, 0u);
  EXPECT_GT(bad, 0u);
  // The test expects drops and repeats together to change the number of reports for this seed.
  EXPECT_NE(first.size(), clean);
}

TEST(SimDeviceFaults, CertainFaults) {
  struct Case {
    const char* what;
    std::function<void(SimConfig&)> configure;
    std::function<void(const std::vector<Bytes>& reports, const std::vector<Bytes>& clean)> check;
  };
  const Case cases[] = {
      {"every packet dropped", [](SimConfig& c) { c.drop = 1; },
       [](const auto& reports, const auto&) { EXPECT_TRUE(reports.empty()); }},
      {"silent", [](SimConfig& c) { c.silent = true; },
       [](const auto& reports, const auto&) { EXPECT_TRUE(reports.empty()); }},
      {"every report repeated", [](SimConfig& c) { c.repeat = 1; },
       [](const auto& reports, const auto& clean) {
         ASSERT_EQ(reports.size(), 2 * clean.size());
         for (size_t i = 0; i < clean.size(); ++i) {
           EXPECT_EQ(reports[2 * i], clean[i]);
           EXPECT_EQ(reports[2 * i + 1], clean[i]);
         }
       }},
      {"every packet corrupted", [](SimConfig& c) { c.corrupt = 1; },
       [](const auto& reports, const auto& clean) {
         ASSERT_EQ(reports.size(), clean.size());
         for (size_t i = 0; i < clean.size(); ++i) {
           // Framing intact (start bytes and length), exactly one byte altered.
           EXPECT_TRUE(std::equal(reports[i].begin(), reports[i].begin() + 5, clean[i].begin()));
           size_t differ = 0;
           for (size_t k = 0; k < clean[i].size(); ++k) differ += reports[i][k] != clean[i][k];
           EXPECT_EQ(differ, 1u);
         }
       }},
      {"every packet split", [](SimConfig& c) { c.split = 1; },
       [](const auto& reports, const auto& clean) {
         // Each packet in two pieces or more, shorter reports without padding, which together
         // carry the same bytes in the same order.
         EXPECT_GE(reports.size(), 2 * clean.size());
         Bytes sent, pieces;
         for (const Bytes& r : clean) {
           const size_t n = link::PacketLengthField(std::span(r).subspan(1));
           // Only the packet bytes of each clean report are kept, not its padding, because the
           // split pieces carry no padding.
           sent.insert(sent.end(), r.begin() + 1, r.begin() + 1 + static_cast<long>(n));
         }
         for (const Bytes& r : reports) {
           EXPECT_LT(r.size(), 129u);
           pieces.insert(pieces.end(), r.begin() + 1, r.end());
         }
         EXPECT_EQ(pieces, sent);
       }},
  };
  // Single-report packets only, so that each report is a whole packet.
  SimConfig base;
  base.input_report_length = 129;
  const auto clean = Traffic(base);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case starts from a copy of the base, so its fault settings do not leak into the next
    // case.
    SimConfig config = base;
    c.configure(config);
    c.check(Traffic(config), clean);
  }

  // A packet over two reports, repeated: each report twice in a row, in order.
  SimConfig repeating;
  repeating.repeat = 1;
  // With the default report length, the 82-byte preset names packet takes two reports, so
  // repetition gives four.
  Host split(repeating);
  split.Command(1, {0x22});
  const auto reports = split.device.TakeReports();
  ASSERT_EQ(reports.size(), 4u);
  EXPECT_EQ(reports[0], reports[1]);
  EXPECT_EQ(reports[2], reports[3]);
  // One copy of each report is enough to rebuild the packet.
  EXPECT_EQ(split.Reassemble({reports[0], reports[2]}).size(), 1u);

  // A silent device still reads what it is told.
  SimConfig silent;
  silent.silent = true;
  Host host(silent);
  // A silent device sends nothing, but it still applies the command.
  host.Command(1, {0x1A, 0x01, 0xFF});
  EXPECT_TRUE(host.device.TakeReports().empty());
  EXPECT_EQ(host.device.mix_switch(), 1);
}

}  // namespace
}  // namespace qz3::sim

// The engine's state table against the command table and against the engine itself: every
// command is built by one state, each state builds what its row says and ends on the event
// its row names.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>

#include "link/wire.h"
#include "test_support.h"

namespace qz3::test {
namespace {

using protocol::EndsOn;
using protocol::mfi;
using protocol::StateRow;

// For each command, counts the rows that build its opcode; exactly one must, and it must end on
// what answers that command.
TEST(StateTable, EveryCommandIsBuiltByOneStateThatEndsOnWhatAnswersIt) {
  for (const link::CommandSpec& command : link::kCommands) {
    SCOPED_TRACE(command.name);
    const StateRow* builder = nullptr;
    int builders = 0;
    for (const StateRow& row : mfi::StateTable()) {
      if (row.opcode == command.opcode) {
        builder = &row;
        ++builders;
      }
    }
    ASSERT_EQ(builders, 1);
    if (command.answer == link::kAnsweredByAck) {
      // Commands answered by a bare acknowledgement end there; any other command ends on its
      // reply, whose opcode must match.
      EXPECT_EQ(builder->ends, EndsOn::kAcknowledgement);
    } else {
      EXPECT_EQ(builder->ends, EndsOn::kReply);
      EXPECT_EQ(builder->reply, command.answer);
    }
  }
  // And no state builds an opcode the command table does not know.
  for (const StateRow& row : mfi::StateTable()) {
    // Rows with opcode 0 build no command packet and are skipped; every other opcode must be in
    // the command table.
    if (row.opcode != 0) {
      EXPECT_NE(link::FindCommand(row.opcode), nullptr) << int{row.state};
    }
  }
}

TEST(StateTable, HasOneRowPerStateAndOnlyIdleBuildsNothing) {
  // 23 states with gaps at 13, 18 and 20; the table size must equal this count, so no extra rows
  // exist.
  const uint8_t states[] = {0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11,
                            12, 14, 15, 16, 17, 19, 21, 22, 23, 24, 100};
  EXPECT_EQ(mfi::StateTable().size(), std::size(states));
  for (uint8_t state : states) {
    const StateRow* row = mfi::FindState(state);
    ASSERT_NE(row, nullptr) << int{state};
    EXPECT_EQ(row->state, state);
    // Idle is the only row without a build function.
    EXPECT_EQ(row->build == nullptr, state == protocol::kStateIdle) << int{state};
  }
  // The gaps and the values on each side of 100 must not resolve to any row.
  for (const uint8_t missing : std::initializer_list<uint8_t>{13, 18, 20, 25, 99, 101}) {
    EXPECT_EQ(mfi::FindState(missing), nullptr);
  }
}

// An engine driven into each state by the device's packets or a request, then given the event
// that the state's row says ends it.
class EngineStates : public ::testing::Test {
 protected:
  void Feed(const Bytes& packet) { bench->Feed(packet); }
  // Each helper feeds one device packet with the next sequence number, counting up from seq_.
  void Ack() { Feed(BareAck(seq_++, 0)); }
  void Reply(const Bytes& app) { Feed(DevicePayloadPacket(app, seq_++)); }
  void Sync() { Feed(link::BuildPacket(link::kControlSyn, seq_++, 0, 0, link::kSyncParameters)); }
  void Identify() {
    // Firmware 1.0.1: the parameter reply carries a 20-byte Advanced record.
    const Bytes serial = {0,   17,  0,   3,   'Q', 'Z', '3', 'A', '2',
                          '4', '1', '2', '0', '0', '0', '1', 0};
    const Bytes firmware = {0, 10, 0, 4, '1', '.', '0', '.', '1', 0};
    const Bytes params = Concat({serial, firmware});
    // The fourth byte counts the six head bytes plus the entries: 6 + 27 = 33.
    const Bytes head = {0x40, 0x40, 0, static_cast<uint8_t>(6 + params.size()), 0x1D, 0x01};
    Feed(link::BuildPacket(link::kControlAck, seq_++, 1, link::kSessionControl,
                           Concat({head, params})));
  }
  void StartFlash() {
    // 100 bytes of 0x5A with an arbitrary checksum: these tests only step through the states and
    // never verify the image.
    ASSERT_TRUE(bench->engine.StartFirmwareUpdate(Bytes(100, 0x5A), 0x12345678, 0));
  }

  // A successful answer of the given reply opcode, in the reply's layout.
  Bytes SuccessfulReply(uint8_t opcode) {
    switch (opcode) {
      case link::kReplyCpSerial:
        return {opcode, 'C', 'P', '1', 0};
      case link::kReplyPresetNames: {
        Bytes r(link::presetnames::kSize, 0);
        r[0] = opcode;
        return r;
      }
      case link::kReplyParams: {
        // After the opcode come the section lengths: 18 setting bytes, 20 advanced bytes (the
        // 1.0.1 layout sent by Identify) and 7 texiao bytes.
        const Bytes head = {opcode, 18, 20, 7};
        const Bytes setting = {8, 8, 1, 5, 10, 10, 0, 12, 0, 10, 1, 24, 24, 24, 24, 24, 24, 24};
        const Bytes advanced = {0, 12, 12, 12, 12, 0, 4, 4, 4, 0, 0, 10, 1, 0, 0, 0, 0, 0, 0, 0};
        const Bytes texiao = {5, 1, 2, 3, 4, 5, 6};
        return Concat({head, setting, advanced, texiao});
      }
      case link::kReplyChallenge:
        return Concat({Bytes{opcode}, Bytes(12, 0x33)});
      case link::kReplyData:
        // The first 44-byte block of the 100-byte image, taken whole.
        return {opcode, 1, 0, 0, 0, 0, 44};
      default:
        // Every other reply is its opcode followed by result 1.
        return {opcode, 1};  // the result byte: success
    }
  }

  void EndWith(const StateRow& row) {
    switch (row.ends) {
      case EndsOn::kSynchronisation:
        Sync();
        break;
      case EndsOn::kAcknowledgement:
        Ack();
        break;
      case EndsOn::kIdentification:
        Identify();
        break;
      case EndsOn::kReply:
        Reply(SuccessfulReply(row.reply));
        break;
      // Nothing is fed, so the engine must already stand in row.next.
      case EndsOn::kNothing:
        break;
    }
  }

  // Replaced for each row so that every state starts from a fresh engine.
  std::unique_ptr<EngineBench> bench = std::make_unique<EngineBench>();
  // Starts at 10; a single test feeds far fewer than the 246 packets it would take to wrap this
  // uint8_t.
  uint8_t seq_ = 10;
};

TEST_F(EngineStates, EachStateBuildsItsRowsPacketAndEndsOnItsRowsEvent) {
  const protocol::SettingRecord setting = {8,  8, 1,  5,  10, 10, 0,  12, 0,
                                           10, 1, 24, 24, 24, 24, 24, 24, 24};
  // 23 values, three more than the reply's 20-byte layout; the last two are the extended noise
  // entries.
  const protocol::AdvancedRecord advanced = {0, 12, 12, 12, 12, 0, 4, 4, 4, 0, 0, 10,
                                             1, 0,  0,  0,  0,  0, 0, 0, 0, 8, 8};
  const protocol::TexiaoRecord texiao = {5, 1, 2, 3, 4, 5, 6};
  const Bytes name = {'K', 'T', 'V'};
  // How each state is reached from an engine that has just started after a device arrival.
  const std::map<uint8_t, std::function<void()>> enter = {
      {0, [] {}},
      {1, [&] { Sync(); }},
      {2, [&] { Sync(), Ack(); }},
      {3, [&] { Identify(); }},
      {4, [&] { Identify(), Ack(); }},
      {5, [&] { Identify(), Ack(), Ack(); }},
      {6, [&] { Reply({link::kReplyUnlockWanted}); }},
      {7, [&] { Reply(SuccessfulReply(link::kReplyChallenge)); }},
      {8,
       [&] {
         Reply({link::kReplyUnlock, 1});
       }},
      {9, [&] { StartFlash(); }},
      {12,
       [&] {
         StartFlash(), Reply({link::kReplyStart, 1});
       }},
      {10,
       [&] {
         StartFlash(), Reply({link::kReplyErase, 1});
       }},
      {11,
       [&] {
         // The data reply counts all 100 bytes of the image as taken, so the write moves past its
         // data stage.
         StartFlash(), Reply({link::kReplyErase, 1}), Reply({link::kReplyData, 1, 0, 0, 0, 0, 100});
       }},
      {14, [&] { Reply(SuccessfulReply(link::kReplyPresetNames)); }},
      {15, [&] { EXPECT_EQ(bench->engine.SendSetting(setting), 0); }},
      {16, [&] { EXPECT_TRUE(bench->engine.SetMixSwitch(1)); }},
      {17, [&] { EXPECT_TRUE(bench->engine.SetChargeSwitch(0)); }},
      {19, [&] { Reply(SuccessfulReply(link::kReplyCpSerial)); }},
      {21, [&] { EXPECT_TRUE(bench->engine.ReplaceQuickPreset(setting, name, 2)); }},
      {22, [&] { EXPECT_EQ(bench->engine.SendAdvanced(advanced), 0); }},
      {23, [&] { EXPECT_TRUE(bench->engine.TryListen(5)); }},
      {24, [&] { EXPECT_EQ(bench->engine.SendTexiao(texiao), 0); }},
  };

  for (const StateRow& row : mfi::StateTable()) {
    // Idle builds nothing and has no ending event to test.
    if (row.state == protocol::kStateIdle) continue;
    SCOPED_TRACE("state " + std::to_string(row.state));
    bench = std::make_unique<EngineBench>();
    bench->host.Start(2);
    // Every state other than idle needs an entry here, so a new table row fails until it gets one.
    ASSERT_TRUE(enter.contains(row.state));
    enter.at(row.state)();
    ASSERT_EQ(bench->engine.state(), row.state);

    // The packet written last is the state's.
    const Bytes packet = bench->LastPacket();
    // Rows with an opcode are checked by payload: first byte is the opcode, and the size is exact
    // for fixed commands or larger than the spec's size for variable ones.
    if (row.opcode != 0) {
      const Bytes app = EngineBench::AppPayloadOf(bench->written.back());
      ASSERT_FALSE(app.empty());
      EXPECT_EQ(app[0], row.opcode);
      const link::CommandSpec* command = link::FindCommand(row.opcode);
      ASSERT_NE(command, nullptr);
      if (command->variable) {
        EXPECT_GT(app.size(), command->size);
      } else {
        EXPECT_EQ(app.size(), command->size);
      }
    } else if (!row.message.empty()) {
      EXPECT_EQ(packet[7], link::kSessionControl);
      EXPECT_EQ(Bytes(packet.begin() + 9, packet.end() - 1),
                Bytes(row.message.begin(), row.message.end()));
    } else if (row.state == protocol::kStateDetect) {
      EXPECT_EQ(packet, Bytes(link::kDetectSequence.begin(), link::kDetectSequence.end()));
    } else {
      EXPECT_EQ(packet[4], link::kControlSynAck);
    }
    if (row.trace) {
      EXPECT_NE(bench->listener.trace.find(row.trace), std::string::npos);
    }
    if (row.announce) {
      EXPECT_EQ(bench->listener.Count(protocol::kNotifyOutput, row.announce), 1);
    }

    // The ending event leads where the row says.
    bench->listener.events.clear();
    EndWith(row);
    EXPECT_EQ(bench->engine.state(), row.next);
    EXPECT_EQ(bench->listener.Count(protocol::kNotifyPresetStored, 1), row.notify_stored ? 1 : 0);
  }
}

TEST_F(EngineStates, AnAcknowledgementMovesOnlyTheStatesThatEndOnIt) {
  // States reached by requests or replies that an acknowledgement must leave alone.
  const struct {
    const char* name;
    std::function<void()> enter;
  } cases[] = {
      {"detect", [] {}},
      {"StartIdentification", [&] { Sync(), Ack(); }},
      {"getCpSerail", [&] { Identify(), Ack(), Ack(); }},
      {"sGetParaName", [&] { Reply(SuccessfulReply(link::kReplyCpSerial)); }},
      {"getpara", [&] { Reply(SuccessfulReply(link::kReplyPresetNames)); }},
      {"updateStart", [&] { StartFlash(); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    bench = std::make_unique<EngineBench>();
    bench->host.Start(2);
    c.enter();
    const uint8_t before = bench->engine.state();
    // Guards the case list: each state here must end on something other than an acknowledgement,
    // or this check would prove nothing.
    ASSERT_NE(mfi::FindState(before)->ends, EndsOn::kAcknowledgement);
    Ack();
    EXPECT_EQ(bench->engine.state(), before);
  }
}

}  // namespace
}  // namespace qz3::test

// Application commands and replies of the engine, with hand-made device replies.
#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "test_support.h"

namespace qz3::test {
namespace {

using protocol::AdvancedRecord;
using protocol::SettingRecord;
using protocol::TexiaoRecord;

// Valid records used as starting points: 18 setting bytes, 23 advanced bytes and 7 texiao bytes.
// These match the lengths 0x12, 23 and 0x07 that a parameter reply announces.
const SettingRecord kSetting = {8, 8, 1, 5, 10, 10, 0, 12, 0, 10, 1, 24, 24, 24, 24, 24, 24, 24};
const AdvancedRecord kAdvanced = {0, 12, 12, 12, 12, 0, 4, 4, 4, 0, 0, 10,
                                  1, 0,  0,  0,  0,  0, 0, 0, 1, 8, 8};
const TexiaoRecord kTexiao = {5, 1, 2, 3, 4, 5, 6};

// A shorter identification than the bring-up tests build. Each parameter's length (four header
// bytes, text and zero terminator, e.g. 17 for the serial) goes in byte 1 and its id in byte 3.
// Only the serial and the firmware are sent, so the firmware string decides which layouts the
// engine uses.
Bytes Identification(std::string_view firmware) {
  auto param = [](uint16_t id, std::string_view s) {
    Bytes p(5 + s.size(), 0);
    p[1] = static_cast<uint8_t>(p.size());
    p[3] = static_cast<uint8_t>(id);
    std::copy(s.begin(), s.end(), p.begin() + 4);
    return p;
  };
  const Bytes params = Concat({param(3, "QZ3A24120001"), param(4, firmware)});
  // The message length is written to one byte only, which holds while the list stays short.
  const Bytes head = {0x40, 0x40, 0, static_cast<uint8_t>(6 + params.size()), 0x1D, 0x01};
  const Bytes msg = Concat({head, params});
  return link::BuildPacket(0x40, 1, 1, link::kSessionControl, msg);
}

// Builds a 0x83 parameter reply: four header bytes with the setting length 18, the announced
// advanced length and the texiao length 7, then the three records. The advanced record is a span
// with a separate length field, so a test can send 20 bytes announced as 20, or 23 bytes to
// firmware that expects 20.
Bytes ParamsApp(const SettingRecord& s, std::span<const uint8_t> advanced, const TexiaoRecord& t,
                uint8_t advanced_length_field) {
  const Bytes head = {0x83, 0x12, advanced_length_field, 0x07};
  return Concat({head, s, advanced, t});
}

// bench is held by pointer so a table-driven test can swap in a fresh one per case. seq_ gives
// every device packet a new sequence number, starting at 40.
class EngineCommandsTest : public ::testing::Test {
 protected:
  // An engine that knows the device's firmware version, idle, with nothing written yet.
  void Identify(std::string_view firmware) {
    bench->Feed(Identification(firmware));
    // Leave bring-up through any acknowledged command.
    ASSERT_TRUE(bench->engine.TryListen(1));
    bench->Feed(BareAck(seq_++, 0));
    ASSERT_EQ(bench->engine.state(), protocol::kStateIdle);
    // Clearing the written packets, events and trace lets each test see only what its own requests
    // cause.
    bench->written.clear();
    bench->listener.events.clear();
    bench->listener.trace.clear();
  }
  // Wraps an application payload as a device packet with the next sequence number.
  void Reply(const Bytes& app) { bench->Feed(DevicePayloadPacket(app, seq_++)); }
  // The application payload of the most recently written packet, which is the last command sent or
  // re-sent.
  Bytes LastApp() const { return EngineBench::AppPayloadOf(bench->written.back()); }

  std::unique_ptr<EngineBench> bench = std::make_unique<EngineBench>();
  uint8_t seq_ = 40;
};

TEST_F(EngineCommandsTest, EachRequestSendsItsCommandAndEndsOnTheAcknowledgement) {
  Identify("1.0.2");
  SettingRecord setting = kSetting;
  // Each record differs from its constant in one field, so the sent bytes can be told apart from
  // the constants.
  setting[protocol::setting::rebvol] = 3;
  AdvancedRecord advanced = kAdvanced;
  advanced[protocol::advanced::micVol] = 7;
  TexiaoRecord texiao = kTexiao;
  texiao[0] = 9;

  const struct {
    const char* name;
    std::function<void()> request;
    uint8_t state;
    Bytes app;
    const char* trace;
  } cases[] = {
      {"setpara", [&] { EXPECT_EQ(bench->engine.SendSetting(setting), 0); }, 15,
       Concat({Bytes{0x01}, setting}), "setpara\nmfiSetPara(0)\n"},
      {"SetAdvanced", [&] { EXPECT_EQ(bench->engine.SendAdvanced(advanced), 0); }, 22,
       Concat({Bytes{0x04}, advanced}), "SetAdvanced\n"},
      {"SetTexiao", [&] { EXPECT_EQ(bench->engine.SendTexiao(texiao), 0); }, 24,
       Concat({Bytes{0x05}, texiao}), "SetTexiao\n"},
      {"setmix on", [&] { EXPECT_TRUE(bench->engine.SetMixSwitch(1)); }, 16,
       Bytes{0x1A, 0x01, 0xFF}, "setmix\n"},
      {"setmix off", [&] { EXPECT_TRUE(bench->engine.SetMixSwitch(0)); }, 16,
       Bytes{0x1A, 0x00, 0x00}, "setmix\n"},
      {"setcharge on", [&] { EXPECT_TRUE(bench->engine.SetChargeSwitch(1)); }, 17,
       Bytes{0x1B, 0x01, 0xFF}, "setcharge\n"},
      {"TXTryListen", [&] { EXPECT_TRUE(bench->engine.TryListen(36)); }, 23, Bytes{0x07, 36},
       "TXTryListen\n"},
  };
  // Each case sends one request on firmware 1.0.2 and checks the waiting state, the command byte
  // with its data, and the one-second retry timer. It then acknowledges the request to return to
  // idle before the next case. Switch value 1 goes out as FF and 0 as 00; TryListen sends its
  // number unchanged.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    bench->listener.trace.clear();
    c.request();
    EXPECT_EQ(bench->engine.state(), c.state);
    EXPECT_EQ(LastApp(), c.app);
    EXPECT_EQ(bench->listener.trace, c.trace);
    EXPECT_EQ(bench->timer_ms, 1000);
    bench->Feed(BareAck(seq_++, 0));
    EXPECT_EQ(bench->engine.state(), protocol::kStateIdle);
  }
}

// The engine timer runs only while a command waits for its answer: an idle program sleeps.
TEST_F(EngineCommandsTest, TimerRunsOnlyWhileACommandWaits) {
  bench->host.Start(1);
  EXPECT_EQ(bench->timer_ms, 1000) << "bring-up waits for the device";
  Identify("1.0.2");
  EXPECT_EQ(bench->timer_ms, 0) << "idle after bring-up";

  SettingRecord setting = kSetting;
  setting[protocol::setting::rebvol] = 5;
  ASSERT_EQ(bench->engine.SendSetting(setting), 0);
  EXPECT_EQ(bench->timer_ms, 1000);
  // Unanswered, the command goes out again on every tick, unchanged.
  const Bytes first = bench->written.back();
  bench->host.OnTick();
  bench->host.OnTick();
  ASSERT_EQ(bench->written.size(), 3u);
  EXPECT_EQ(bench->written[1], first);
  EXPECT_EQ(bench->written[2], first);
  EXPECT_EQ(bench->timer_ms, 1000);

  // A report that does not end the command leaves the timer running.
  Reply(Bytes{0x81, 0x9A, 0x01});
  EXPECT_EQ(bench->engine.state(), protocol::kStateSetPara);
  EXPECT_EQ(bench->timer_ms, 1000);

  bench->Feed(BareAck(seq_++, 0));
  EXPECT_EQ(bench->engine.state(), protocol::kStateIdle);
  EXPECT_EQ(bench->timer_ms, 0) << "the acknowledgement ends the wait";

  // A reply that ends its command stops it too; a spontaneous one while idle never starts it.
  ASSERT_TRUE(bench->engine.SetMixSwitch(1));
  EXPECT_EQ(bench->timer_ms, 1000);
  Reply(ParamsApp(kSetting, kAdvanced, kTexiao, 23));
  EXPECT_EQ(bench->timer_ms, 1000) << "parameters do not answer setmix";
  bench->Feed(BareAck(seq_++, 0));
  EXPECT_EQ(bench->timer_ms, 0);
  Reply(ParamsApp(kSetting, kAdvanced, kTexiao, 23));
  EXPECT_EQ(bench->listener.Count(protocol::kNotifyParams, 1), 2);
  EXPECT_EQ(bench->timer_ms, 0);

  // A removal while a command waits drops the command and the timer with it.
  ASSERT_TRUE(bench->engine.TryListen(3));
  EXPECT_EQ(bench->timer_ms, 1000);
  bench->host.Reset();
  EXPECT_EQ(bench->engine.state(), protocol::kStateIdle);
  EXPECT_EQ(bench->timer_ms, 0);
}

// The rejected inputs are a setting delay of 0, an advanced denoise_thr of 17, a texiao byte of
// 37, an 11-byte preset name in slot 0, a 3-byte name in slot 6, TryListen 0 and 37, mix 2 and
// charge -1. Each request returns its failure (-4, -22, -4 or false) before anything is written.
TEST_F(EngineCommandsTest, RefusedRequestsSendNothingAndKeepTheState) {
  Identify("1.0.2");
  SettingRecord bad_setting = kSetting;
  bad_setting[protocol::setting::delay] = 0;
  AdvancedRecord bad_advanced = kAdvanced;
  bad_advanced[protocol::advanced::denoise_thr] = 17;
  TexiaoRecord bad_texiao = kTexiao;
  bad_texiao[3] = 37;

  EXPECT_EQ(bench->engine.SendSetting(bad_setting), -4);
  EXPECT_EQ(bench->engine.SendAdvanced(bad_advanced), -22);
  EXPECT_EQ(bench->engine.SendTexiao(bad_texiao), -4);
  EXPECT_FALSE(bench->engine.ReplaceQuickPreset(kSetting, Bytes(11, 'a'), 0));
  EXPECT_FALSE(bench->engine.ReplaceQuickPreset(kSetting, Bytes(3, 'a'), 6));
  EXPECT_FALSE(bench->engine.TryListen(0));
  EXPECT_FALSE(bench->engine.TryListen(37));
  EXPECT_FALSE(bench->engine.SetMixSwitch(2));
  EXPECT_FALSE(bench->engine.SetChargeSwitch(-1));
  EXPECT_TRUE(bench->written.empty());
  EXPECT_EQ(bench->engine.state(), protocol::kStateIdle);
}

TEST_F(EngineCommandsTest, QuickPresetReplacementCarriesSlotRecordAndName) {
  Identify("1.0.2");
  const Bytes name = {'0', '1', '2', '3', '4', '5', '6', '7', '8', '9'};
  ASSERT_TRUE(bench->engine.ReplaceQuickPreset(kSetting, name, 5));
  const Bytes app = LastApp();
  // The command is 32 bytes: the header 21, slot 05, record length 0x12 = 18 and name length 0x0A
  // = 10, then the 18 setting bytes and the 10 name bytes.
  ASSERT_EQ(app.size(), 32u);
  EXPECT_EQ(Bytes(app.begin(), app.begin() + 4), (Bytes{0x21, 0x05, 0x12, 0x0A}));
  EXPECT_EQ(Bytes(app.begin() + 4, app.begin() + 22), Bytes(kSetting.begin(), kSetting.end()));
  EXPECT_EQ(Bytes(app.begin() + 22, app.end()), name);
  // Its acknowledgement tells the window the preset is stored.
  bench->Feed(BareAck(seq_++, 0));
  EXPECT_EQ(bench->engine.state(), protocol::kStateIdle);
  EXPECT_EQ(bench->listener.Count(protocol::kNotifyPresetStored, 1), 1);
}

TEST_F(EngineCommandsTest, OldFirmwareGetsShortAdvancedLayoutsButTheSameCommandSize) {
  // Firmware 1.0.1 is not newer than 101. So the engine asks for parameter layout 1 instead of the
  // 2 sent for 1.0.2, and SendAdvanced sends only the first 20 advanced bytes, padded with three
  // zeros to the same 24-byte command.
  Identify("1.0.1");
  // The preset names reply moves on to getpara, which asks for layout 1.
  Bytes names(70, 0);
  // An all-zero 70-byte names reply; only its type byte 0xA2 is set.
  names[0] = 0xA2;
  Reply(names);
  EXPECT_EQ(LastApp(), (Bytes{0x02, 0x01}));

  AdvancedRecord advanced = kAdvanced;
  advanced[protocol::advanced::denoise_thr] = 17;  // not checked for old firmware
  ASSERT_EQ(bench->engine.SendAdvanced(advanced), 0);
  const Bytes app = LastApp();
  ASSERT_EQ(app.size(), 24u);
  EXPECT_EQ(Bytes(app.begin() + 1, app.begin() + 21),
            Bytes(advanced.begin(), advanced.begin() + 20));
  EXPECT_EQ(Bytes(app.begin() + 21, app.end()), (Bytes{0, 0, 0}));
}

// Records are checked in the order setting, advanced, texiao, and each good one is stored before
// the next is checked. A length error or a bad setting stores nothing, a bad advanced keeps the
// setting, and a bad texiao keeps both. The expected advanced length follows the firmware: 20 for
// 1.0.1, 23 for 1.0.2.
TEST_F(EngineCommandsTest, ParameterReplyFailuresShowTheirMessageAndStopThere) {
  TexiaoRecord pad_zero = kTexiao;
  pad_zero[1] = 0;
  SettingRecord bad_setting = kSetting;
  bad_setting[protocol::setting::lpfCutoff] = 0;
  bad_setting[protocol::setting::hpfCutoff] = 0;
  AdvancedRecord bad_advanced = kAdvanced;
  bad_advanced[protocol::advanced::dodgeThreshold] = 0;
  // These differ from the constants in one byte, so the checks below can tell whether this reply's
  // records were stored.
  SettingRecord other_setting = kSetting;
  other_setting[0] = 1;
  AdvancedRecord other_advanced = kAdvanced;
  other_advanced[1] = 1;

  const struct {
    const char* name;
    std::string firmware;
    Bytes app;
    const char* message;
    bool setting_stored;
    bool advanced_stored;
  } cases[] = {
      {"advanced length 23 from firmware 1.0.1", "1.0.1",
       ParamsApp(other_setting, other_advanced, kTexiao, 23), "参数长度错误", false, false},
      {"advanced length 20 from firmware 1.0.2", "1.0.2",
       ParamsApp(other_setting, std::span(other_advanced).first(20), kTexiao, 20), "参数长度错误",
       false, false},
      {"setting lpf and hpf both 0", "1.0.2", ParamsApp(bad_setting, other_advanced, kTexiao, 23),
       "收到的参数设置错误（-5）", false, false},
      {"advanced threshold 0", "1.0.2", ParamsApp(other_setting, bad_advanced, kTexiao, 23),
       "收到的高级设置错误（-7）", true, false},
      {"texiao pad 0", "1.0.2", ParamsApp(other_setting, other_advanced, pad_zero, 23),
       "收到的特效错误（-2）", true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh bench per case, so the firmware and the records stored by the previous case do not
    // carry over.
    bench = std::make_unique<EngineBench>();
    Identify(c.firmware);
    ASSERT_TRUE(bench->engine.TryListen(3));  // a waiting command: the failure ends it too
    Reply(c.app);
    EXPECT_EQ(bench->engine.state(), protocol::kStateIdle);
    ASSERT_EQ(bench->listener.messages.size(), 1u);
    EXPECT_EQ(bench->listener.messages[0].first, c.message);
    EXPECT_EQ(bench->listener.messages[0].second, "Error");
    EXPECT_EQ(bench->listener.Count(protocol::kNotifyParams, 1), 0);
    EXPECT_EQ(bench->engine.received_setting() == other_setting, c.setting_stored);
    EXPECT_EQ(bench->engine.received_advanced()[1] == 1, c.advanced_stored);
    // Even a reply that stored nothing leaves ParamsReceived true.
    EXPECT_TRUE(bench->engine.ParamsReceived());
  }
}

TEST_F(EngineCommandsTest, UnaskedParameterReplyUpdatesTheRecordsAndLeavesAWaitingCommand) {
  Identify("1.0.2");
  SettingRecord changed = kSetting;
  changed[0] = 16;
  Reply(ParamsApp(changed, kAdvanced, kTexiao, 23));
  EXPECT_EQ(bench->engine.state(), protocol::kStateIdle);
  EXPECT_EQ(bench->listener.Count(protocol::kNotifyParams, 1), 1);
  EXPECT_EQ(bench->engine.received_setting(), changed);

  // While setmix waits, an unasked parameter reply is stored and notified but does not end the
  // command.
  ASSERT_TRUE(bench->engine.SetMixSwitch(1));
  Reply(ParamsApp(kSetting, kAdvanced, kTexiao, 23));
  EXPECT_EQ(bench->engine.state(), protocol::kStateSetMix);
  EXPECT_EQ(bench->listener.Count(protocol::kNotifyParams, 1), 2);
}

TEST_F(EngineCommandsTest, ShortRepliesAreIgnored) {
  Identify("1.0.2");
  const Bytes params = ParamsApp(kSetting, kAdvanced, kTexiao, 23);
  // Each reply is cut short of what its type needs. They are the battery value missing its high
  // byte, the parameter header missing its texiao length, the full parameter reply missing its
  // last byte, and short 0x92, 0x94 and 0x90 replies. None may raise an event or message or mark
  // parameters received.
  for (const Bytes& app :
       {Bytes{0x81, 0x9A}, Bytes{0x83, 0x12, 23}, Bytes(params.begin(), params.end() - 1),
        Bytes{0x92, 1, 0, 0, 0, 0}, Bytes{0x94, 1, 2, 3}, Bytes{0x90}}) {
    Reply(app);
  }
  EXPECT_TRUE(bench->listener.events.empty());
  EXPECT_TRUE(bench->listener.messages.empty());
  EXPECT_FALSE(bench->engine.ParamsReceived());
  EXPECT_EQ(bench->engine.state(), protocol::kStateIdle);
}

TEST_F(EngineCommandsTest, PresetNamesAreTakenOnlyWhenTheFirstThreeLengthsAreSane) {
  Identify("1.0.2");
  // Builds a 70-byte 0xA2 reply with the six name lengths in bytes 1 to 6, then six 10-byte name
  // fields from byte 10. The i-th field is filled with the letter 'a' + i, whatever its length
  // says.
  auto names_reply = [](std::array<uint8_t, 6> lengths) {
    Bytes app(70, 0);
    app[0] = 0xA2;
    for (size_t i = 0; i < 6; ++i) {
      app[1 + i] = lengths[i];
      for (size_t k = 0; k < 10; ++k) app[10 + 10 * i + k] = static_cast<uint8_t>('a' + i);
    }
    return app;
  };
  // The first three lengths 3, 10 and 0 are all at most 10, so the names are taken. Each text is
  // cut to its length and to the 10-byte field, while the length itself is kept as sent, like the
  // 12 of names[3].
  Reply(names_reply({3, 10, 0, 12, 1, 2}));
  const auto& names = bench->engine.preset_names();
  EXPECT_EQ(names[0].text(), "aaa");
  EXPECT_EQ(names[1].text(), "bbbbbbbbbb");
  EXPECT_EQ(names[2].text(), "");
  EXPECT_EQ(names[3].text(), "dddddddddd") << "a long later name is cut at its 10 bytes";
  EXPECT_EQ(names[3].length, 12);
  EXPECT_EQ(bench->listener.Count(protocol::kNotifyPresetNames, 1), 1);
  // Having the names, the engine asks for parameters with layout 2 on this firmware.
  EXPECT_EQ(LastApp(), (Bytes{0x02, 0x02}));

  // A first length of 11 does not fit its field, so no text is taken. The names from the first
  // reply are cleared too, yet the length 11 is still recorded.
  Reply(names_reply({11, 1, 1, 1, 1, 1}));
  for (const auto& n : names) EXPECT_EQ(n.text(), "");
  EXPECT_EQ(names[0].length, 11);
  // The engine still waits for the parameters it asked for after the first names reply.
  EXPECT_EQ(bench->engine.state(), protocol::kStateGetPara);
}

TEST_F(EngineCommandsTest, BatteryReplyFormatsVolts) {
  Identify("1.0.2");
  const struct {
    Bytes app;
    const char* text;
  } cases[] = {{{0x81, 0x9A, 0x01}, "4.10 V"},
               {{0x81, 0x00, 0x00}, "0.00 V"},
               {{0x81, 0xFF, 0xFF}, "655.35 V"},
               {{0x81, 0x05, 0x00}, "0.05 V"}};
  for (const auto& c : cases) {
    Reply(c.app);
    EXPECT_EQ(bench->engine.device_info().batteryText, c.text);
  }
  EXPECT_EQ(bench->listener.Count(protocol::kNotifyBattery, 1), 4);
}

TEST_F(EngineCommandsTest, SecondRequestReplacesAWaitingOneAndRetriesKeepTheSequenceNumber) {
  Identify("1.0.2");
  SettingRecord first = kSetting;
  first[0] = 1;
  SettingRecord second = kSetting;
  second[0] = 2;
  ASSERT_EQ(bench->engine.SendSetting(first), 0);
  // The second SendSetting replaces the first before any acknowledgement. Both timer retries are
  // then byte-for-byte identical, carrying only the second record with one sequence number.
  ASSERT_EQ(bench->engine.SendSetting(second), 0);
  bench->written.clear();
  bench->host.OnTick();
  bench->host.OnTick();
  ASSERT_EQ(bench->written.size(), 2u);
  EXPECT_EQ(bench->written[0], bench->written[1]);
  EXPECT_EQ(LastApp(), Concat({Bytes{0x01}, second}));
  EXPECT_EQ(bench->engine.sent_setting(), second);
}

// The parameters asked for after a command: getpara goes out only once the device has
// acknowledged that command, and not at all when another request took its place first.
TEST_F(EngineCommandsTest, ParametersAreAskedForOnceTheCommandIsAcknowledged) {
  Identify("1.0.2");
  AdvancedRecord quick = kAdvanced;
  quick[protocol::advanced::effectState] = 3;
  // getpara with layout 2, as the engine asks for it on firmware 1.0.2.
  const Bytes getpara = {0x02, 0x02};

  const struct {
    const char* name;
    std::function<void()> before_ack;  // what happens between the arrangement and the ack
    bool asks;
  } cases[] = {
      {"acknowledged", [] {}, true},
      {"re-sent by the timer first", [&] { bench->host.OnTick(); }, true},
      {"replaced by another request", [&] { ASSERT_TRUE(bench->engine.TryListen(2)); }, false},
      {"replaced by the same command", [&] { ASSERT_EQ(bench->engine.SendAdvanced(quick), 0); },
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(bench->engine.SendAdvanced(quick), 0);
    // The arrangement is tied to the command waiting now. A timer retry keeps it, but any newer
    // request, even the same SendAdvanced, drops it.
    ASSERT_TRUE(bench->engine.GetParamsWhenAcknowledged());
    c.before_ack();
    EXPECT_NE(LastApp(), getpara) << "not before the acknowledgement";
    bench->Feed(BareAck(seq_++, 0));
    if (c.asks) {
      EXPECT_EQ(bench->engine.state(), protocol::kStateGetPara);
      EXPECT_EQ(LastApp(), getpara);
      Reply(ParamsApp(kSetting, quick, kTexiao, 23));
      EXPECT_EQ(bench->listener.Count(protocol::kNotifyParams, 1), 1);
      bench->listener.events.clear();
    }
    // The engine ends idle either way: after the parameter reply when it asked, or after the
    // acknowledgement when it did not.
    EXPECT_EQ(bench->engine.state(), protocol::kStateIdle);
    bench->written.clear();
    // A second acknowledgement shows the arrangement was used up or dropped, not kept for later
    // commands.
    bench->Feed(BareAck(seq_++, 0));
    EXPECT_TRUE(bench->written.empty()) << "a later acknowledgement asks nothing";
  }
  // Nothing waits for an acknowledgement: nothing to arrange.
  EXPECT_FALSE(bench->engine.GetParamsWhenAcknowledged());
}

}  // namespace
}  // namespace qz3::test

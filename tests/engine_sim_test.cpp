// The engine against the simulated device, in-process and driven by manual ticks.
#include <gtest/gtest.h>

#include "protocol/firmware_checksum.h"
#include "sim_bench.h"

namespace qz3::test {
namespace {

using protocol::kNotifyOutput;
using sim::SimConfig;

// Starts from a default SimConfig and runs the optional change on it; an empty std::function is
// skipped, so Config() gives the defaults.
SimConfig Config(std::function<void(SimConfig&)> change = {}) {
  SimConfig c;
  if (change) change(c);
  return c;
}

TEST(EngineWithDevice, BringsTheLinkUpAndReadsEverything) {
  // Bring-up is checked from both start origins, each with a fresh bench, so one run's state never
  // carries into the other.
  for (int origin : {1, 2}) {
    SCOPED_TRACE(origin);
    SimBench bench;
    // The second argument is the number of ticks BringUp may use; with zero, the whole bring-up
    // must finish on the device's answers alone, with no resend timer.
    ASSERT_TRUE(bench.BringUp(origin, 0)) << "no tick needed when the device answers at once";
    const auto& info = bench.engine.device_info();
    EXPECT_EQ(info.name, "Orbel");
    EXPECT_EQ(info.serialNumber, "QZ3A24120001");
    EXPECT_EQ(info.firmwareVersion, "1.0.2");
    EXPECT_EQ(info.cpSerial, "CP2412000001");
    EXPECT_EQ(bench.engine.preset_names()[2].text(), "Talk");
    EXPECT_EQ(bench.engine.received_setting(), bench.device.setting());
    EXPECT_EQ(bench.engine.received_advanced(), bench.device.advanced());
    EXPECT_EQ(bench.engine.received_texiao(), bench.device.texiao());
    std::vector<int> codes;
    // Output notifications are left out so that only the other notification codes and their order
    // are compared: exactly these four, once each.
    for (const auto& e : bench.listener.events) {
      if (e.code != kNotifyOutput) codes.push_back(e.code);
    }
    EXPECT_EQ(codes, (std::vector<int>{1, 3, 6, 4}));
  }
}

TEST(EngineWithDevice, SilentDeviceGetsTheSamePacketEverySecond) {
  SimBench bench(Config([](SimConfig& c) { c.silent = true; }));
  bench.host.Start(1);
  bench.Tick(5);
  // Six packets after five ticks means the first was written at Start and one more on each tick.
  ASSERT_EQ(bench.written.size(), 6u);
  // The last three writes must be byte-identical, so a resend repeats the waiting packet and does
  // not move the engine on.
  EXPECT_EQ(bench.written[3], bench.written[4]);
  EXPECT_EQ(bench.written[4], bench.written[5]);
  // Answering again picks up where the engine stands: StartIdentification.
  bench.device.mutable_config().silent = false;
  // Two ticks are enough once the device answers again: one resend of the waiting packet, and its
  // answer carries the rest of the bring-up.
  bench.Tick(2);
  EXPECT_TRUE(bench.Ready());
}

TEST(EngineWithDevice, SurvivesDeviceFaults) {
  const struct {
    const char* name;
    std::function<void(SimConfig&)> change;
  } cases[] = {
      {"every report sent twice", [](SimConfig& c) { c.repeat = 1.0; }},
      {"packets over several small reports", [](SimConfig& c) { c.input_report_length = 17; }},
      {"every packet split at random points", [](SimConfig& c) { c.split = 1.0; }},
      {"split, repeated and small reports at once",
       [](SimConfig& c) {
         c.split = 0.5;
         c.repeat = 0.3;
         c.input_report_length = 17;
       }},
      {"a third of the packets dropped", [](SimConfig& c) { c.drop = 0.3; }},
      {"a third of the packets corrupted", [](SimConfig& c) { c.corrupt = 0.3; }},
      {"old firmware with short records", [](SimConfig& c) { c.firmware_version = "1.0.1"; }},
  };
  // Seven fault cases times seeds 1 to 5 gives 35 benches, each with its own random fault pattern.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (uint32_t seed = 1; seed <= 5; ++seed) {
      // The seed is set after the case's change, so it always takes effect.
      SimBench bench(Config([&](SimConfig& config) {
        c.change(config);
        config.seed = seed;
      }));
      // Up to 60 ticks, since drops and corruption can only be recovered by resends on the timer.
      ASSERT_TRUE(bench.BringUp(1, 60)) << "seed " << seed;
      // A change goes through too, re-sent until acknowledged.
      auto setting = bench.engine.received_setting();
      setting[protocol::setting::rebvol] = 2;
      // A return of 0 means the engine took the request; the result is only known once the device
      // acknowledges.
      ASSERT_EQ(bench.engine.SendSetting(setting), 0);
      bench.Pump();
      // Ticks until idle, at most 60, because a dropped or corrupted acknowledgement leaves the
      // setting waiting for another resend.
      for (int s = 0; s < 60 && bench.engine.state() != protocol::kStateIdle; ++s) bench.Tick();
      EXPECT_EQ(bench.device.setting(), setting) << "seed " << seed;
    }
  }
}

// Found by the fault soak: a device that sends its parameter report on its own (as it may at
// any time) while a dropped packet holds the bring-up back.
TEST(EngineWithDevice, AParameterReportBeforeIdentificationLeavesTheBringUpGoing) {
  SimBench bench;
  bench.host.Start(1);
  // The unsolicited parameter report arrives after Start but before the engine has identified the
  // device.
  bench.device.SendParams();
  bench.Pump();
  for (int s = 0; s < 10 && !bench.Ready(); ++s) bench.Tick();
  EXPECT_TRUE(bench.Ready());
  // No message means the early report was not shown as an error, and the later ticks still reached
  // Ready.
  EXPECT_TRUE(bench.listener.messages.empty());
}

TEST(EngineWithDevice, DetectSequenceMidSessionRestartsBringUp) {
  SimBench bench;
  ASSERT_TRUE(bench.BringUp());
  // Counted before the detect sequence so that the check below proves exactly one more
  // identification.
  const int identified = bench.listener.Count(protocol::kNotifyIdentified, 1);
  bench.device.SendDetect();
  bench.Pump();
  // A single Pump with no ticks must re-run the whole bring-up: identification again, and a second
  // parameter notification.
  EXPECT_EQ(bench.listener.Count(protocol::kNotifyIdentified, 1), identified + 1);
  EXPECT_EQ(bench.listener.Count(protocol::kNotifyParams, 1), 2);
  EXPECT_EQ(bench.engine.state(), protocol::kStateIdle);
}

TEST(EngineWithDevice, RecordLayoutsFollowTheFirmwareVersion) {
  for (const char* firmware : {"1.0.1", "1.0.2"}) {
    SCOPED_TRACE(firmware);
    SimBench bench(Config([&](SimConfig& c) { c.firmware_version = firmware; }));
    ASSERT_TRUE(bench.BringUp());
    // Only 1.0.2 carries the extended Advanced record; 1.0.1 uses the short one.
    const bool extended = std::string(firmware) == "1.0.2";
    auto advanced = bench.engine.received_advanced();
    if (!extended) {
      EXPECT_EQ(advanced[protocol::advanced::denoise_thr], 0) << "held as zero";
    }
    advanced[protocol::advanced::micVol] = 3;
    // denoise_thr is set on both firmwares, so the old-firmware run shows that the engine drops it
    // from the short record.
    advanced[protocol::advanced::denoise_thr] = 16;
    ASSERT_EQ(bench.engine.SendAdvanced(advanced), 0);
    bench.Pump();
    EXPECT_EQ(bench.engine.state(), protocol::kStateIdle);
    EXPECT_EQ(bench.device.advanced()[protocol::advanced::micVol], 3);
    // On 1.0.1 the device keeps its own value, 8 here, because the short record it receives never
    // has the noise bytes.
    EXPECT_EQ(bench.device.advanced()[protocol::advanced::denoise_thr], extended ? 16 : 8)
        << "old firmware never receives the noise bytes";
  }
}

TEST(EngineWithDevice, InvalidSpontaneousParametersShowTheMessage) {
  const struct {
    std::function<void(SimConfig&)> change;
    const char* message;
  } cases[] = {
      {[](SimConfig& c) { c.setting[protocol::setting::delay] = 0; }, "收到的参数设置错误（-4）"},
      {[](SimConfig& c) { c.advanced[protocol::advanced::micSwitch] = 3; },
       "收到的高级设置错误（-15）"},
      {[](SimConfig& c) { c.texiao[6] = 40; }, "收到的特效错误（-7）"},
  };
  for (const auto& c : cases) {
    SimBench bench;
    ASSERT_TRUE(bench.BringUp());
    // The device's own config is changed after bring-up, so the bad value appears only in the
    // report sent next.
    c.change(bench.device.mutable_config());
    bench.device.SendParams();
    bench.Pump();
    // Exactly one message, carrying the number of the invalid entry in the record's text, e.g. -4
    // for the setting case.
    ASSERT_EQ(bench.listener.messages.size(), 1u);
    EXPECT_EQ(bench.listener.messages[0].first, c.message);
    // Still one parameter notification, the one from bring-up: the invalid report does not produce
    // another.
    EXPECT_EQ(bench.listener.Count(protocol::kNotifyParams, 1), 1);
  }
}

TEST(EngineWithDevice, LaterRequestReplacesOneStillWaiting) {
  SimBench bench;
  ASSERT_TRUE(bench.BringUp());
  // With the device silent, the first setting stays unacknowledged, so the second SendSetting
  // finds it still waiting.
  bench.device.mutable_config().silent = true;
  auto first = bench.engine.received_setting();
  first[0] = 1;
  auto second = first;
  second[0] = 2;
  ASSERT_EQ(bench.engine.SendSetting(first), 0);
  ASSERT_EQ(bench.engine.SendSetting(second), 0);
  bench.device.mutable_config().silent = false;
  // One tick resends the waiting request, which must now be the second one; the first is never
  // delivered.
  bench.Tick();
  EXPECT_EQ(bench.engine.state(), protocol::kStateIdle);
  EXPECT_EQ(bench.device.setting(), second);
}

TEST(EngineWithDevice, LongSessionWrapsTheSequenceNumber) {
  SimBench bench;
  ASSERT_TRUE(bench.BringUp());
  std::vector<int> sequences;
  // 300 round trips are enough to pass 250 and wrap at least once.
  for (int i = 0; i < 300; ++i) {
    ASSERT_TRUE(bench.engine.SetMixSwitch(i % 2));
    // Byte 5 of the packet just written is its sequence number.
    sequences.push_back(EngineBench::PacketOf(bench.written.back())[5]);
    bench.Pump();
    ASSERT_EQ(bench.engine.state(), protocol::kStateIdle) << i;
    EXPECT_EQ(bench.device.mix_switch(), i % 2);
  }
  EXPECT_NE(std::find(sequences.begin(), sequences.end(), 250), sequences.end());
  for (size_t i = 1; i < sequences.size(); ++i) {
    // The sequence runs up to 250 and then starts again at 1, never 0: for example 249, 250, 1, 2.
    const int expected = sequences[i - 1] == 250 ? 1 : sequences[i - 1] + 1;
    EXPECT_EQ(sequences[i], expected) << i;
  }
}

TEST(EngineWithDevice, QuickPresetAndSwitchesReachTheDevice) {
  SimBench bench;
  ASSERT_TRUE(bench.BringUp());
  ASSERT_TRUE(bench.engine.SetChargeSwitch(1));
  // Each command is pumped to its acknowledgement before the next is sent.
  bench.Pump();
  ASSERT_TRUE(bench.engine.TryListen(34));
  bench.Pump();
  const std::string name = "Duet";
  ASSERT_TRUE(bench.engine.ReplaceQuickPreset(
      bench.engine.received_setting(),
      std::span(reinterpret_cast<const uint8_t*>(name.data()), name.size()), 2));
  bench.Pump();
  EXPECT_EQ(bench.device.charge_switch(), 1);
  EXPECT_EQ(bench.device.last_try_listen(), 34);
  EXPECT_EQ(bench.device.config().preset_names[2], "Duet");
  EXPECT_EQ(bench.listener.Count(protocol::kNotifyPresetStored, 1), 1);
}

// --- firmware writing ---

Bytes Image(size_t n, uint32_t seed = 7) {
  // Builds a repeatable pseudo-random image: the same n and seed always give the same bytes.
  Bytes image(n);
  uint32_t x = seed;
  for (auto& b : image) {
    x = x * 1103515245u + 12345u;
    // Each byte is bits 16 to 23 of a linear congruential state, since the low bits of such a
    // state repeat over short periods.
    b = static_cast<uint8_t>(x >> 16);
  }
  return image;
}

// Runs a write until the engine is idle again or the seconds run out.
void Flash(SimBench& bench, const Bytes& image, int max_seconds = 30) {
  // The checksum is computed from the same image, so a correct write verifies; Pump then drives
  // every step the device answers on its own.
  ASSERT_TRUE(bench.engine.StartFirmwareUpdate(image, protocol::FirmwareChecksum(image), 0));
  bench.Pump();
  // With max_seconds 0 there are no ticks at all, so the write has to complete on the device's
  // answers alone.
  for (int s = 0; s < max_seconds && bench.engine.state() != protocol::kStateIdle; ++s) {
    bench.Tick();
  }
}

TEST(FlashingWithDevice, WritesTheLargestPackageDrivenByTheDeviceAlone) {
  for (bool unlock : {false, true}) {
    SCOPED_TRACE(unlock ? "with unlock" : "without unlock");
    SimBench bench(Config([&](SimConfig& c) { c.unlock_required = unlock; }));
    ASSERT_TRUE(bench.BringUp());
    // 98304 bytes is the largest image these tests write.
    const Bytes image = Image(98304);
    Flash(bench, image, /*max_seconds=*/0);
    EXPECT_EQ(bench.engine.state(), protocol::kStateIdle);
    EXPECT_TRUE(bench.device.image_confirmed());
    EXPECT_EQ(bench.device.image(), image);
    EXPECT_EQ(bench.device.unlocked(), unlock);
    // Blocks carry 44 bytes, rounded up: 98304 / 44 is 2234 remainder 8, so 2235 blocks.
    EXPECT_EQ(bench.device.blocks_received(), (98304 + 43) / 44);
    EXPECT_EQ(bench.listener.Count(kNotifyOutput, protocol::kOutputWriteConfirmed), 1);
    EXPECT_TRUE(bench.listener.messages.empty());
    // The next identification reports the new version.
    bench.device.Reconnect();
    ASSERT_TRUE(bench.BringUp());
    EXPECT_EQ(bench.engine.device_info().firmwareVersion, "1.0.3");
  }
}

TEST(FlashingWithDevice, RecoversFromShortCountsStatusTwoAndSilence) {
  const struct {
    const char* name;
    std::function<void(SimConfig&)> change;
  } cases[] = {
      {"short counts", [](SimConfig& c) { c.data_count_shortfall = 4; }},
      {"status 2 every third block", [](SimConfig& c) { c.data_status2_every = 3; }},
      {"dropped answers", [](SimConfig& c) { c.drop = 0.2; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SimBench bench(Config(c.change));
    // Up to 60 ticks for bring-up, since the dropped-answers case also affects identification.
    ASSERT_TRUE(bench.BringUp(1, 60));
    const Bytes image = Image(1000);
    // Up to 600 ticks, so that every short count, status 2 and silent answer can be retried.
    Flash(bench, image, 600);
    EXPECT_TRUE(bench.device.image_confirmed());
    EXPECT_EQ(bench.device.image(), image);
  }
}

TEST(FlashingWithDevice, FailuresEndWithTheDeviceResult) {
  const struct {
    const char* name;
    std::function<void(SimConfig&)> change;
    const char* message;
  } cases[] = {
      {"start refused", [](SimConfig& c) { c.start_result = 5; }, "开始升级失败,0x05！"},
      {"erase failed", [](SimConfig& c) { c.erase_result = 0; }, "擦除失败,0x00！"},
      {"area refused",
       [](SimConfig& c) {
         c.unlock_required = true;
         c.select_result = 9;
       },
       "选择升级区域失败,0x09！"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SimBench bench(Config(c.change));
    ASSERT_TRUE(bench.BringUp());
    // No ticks: the device's refusal must end the write without any timer, leaving the engine
    // idle.
    Flash(bench, Image(100), 0);
    EXPECT_EQ(bench.engine.state(), protocol::kStateIdle);
    ASSERT_EQ(bench.listener.messages.size(), 1u);
    // The message carries the device's result byte in hex, e.g. start_result 5 gives 0x05.
    EXPECT_EQ(bench.listener.messages[0].first, c.message);
    EXPECT_FALSE(bench.device.image_confirmed());
  }
}

TEST(FlashingWithDevice, WrongUnlockAnswerIsRefused) {
  SimBench bench(Config([](SimConfig& c) { c.unlock_required = true; }));
  ASSERT_TRUE(bench.BringUp());
  // The device now holds another serial number than the one the host took its key from.
  bench.device.mutable_config().serial_number = "ZZ9999999999";
  // The unlock answer is built from the changed serial, so the host rejects it on packets alone.
  Flash(bench, Image(100), 0);
  ASSERT_EQ(bench.listener.messages.size(), 1u);
  EXPECT_EQ(bench.listener.messages[0].first, "解锁失败,0x02！");
  EXPECT_FALSE(bench.device.unlocked());
}

// The engine tells the end of each command it sent, so that its owner answers a caller when
// the caller's own record was taken, and the end of a firmware write, so that nothing polls.
TEST(EngineEvents, EachCommandEndsWithItsAcknowledgement) {
  const struct {
    const char* name;
    uint8_t state;
    std::function<bool(protocol::mfi&)> send;
  } cases[] = {
      {"setting", protocol::kStateSetPara,
       [](protocol::mfi& e) { return e.SendSetting(e.received_setting()) == 0; }},
      {"advanced", protocol::kStateSetAdvanced,
       [](protocol::mfi& e) { return e.SendAdvanced(e.received_advanced()) == 0; }},
      {"texiao", protocol::kStateSetTexiao,
       [](protocol::mfi& e) { return e.SendTexiao(e.received_texiao()) == 0; }},
      {"mix", protocol::kStateSetMix, [](protocol::mfi& e) { return e.SetMixSwitch(1); }},
      {"charge", protocol::kStateSetCharge, [](protocol::mfi& e) { return e.SetChargeSwitch(1); }},
      {"try-listen", protocol::kStateTryListen, [](protocol::mfi& e) { return e.TryListen(3); }},
      {"quick preset", protocol::kStateSetRepPara,
       [](protocol::mfi& e) {
         const uint8_t name[] = {'A'};
         return e.ReplaceQuickPreset(e.received_setting(), name, 2);
       }},
  };
  // Each command is sent on a fresh bench, so listener.commands holds only that command's end.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SimBench bench;
    ASSERT_TRUE(bench.BringUp());
    EXPECT_TRUE(bench.listener.commands.empty()) << "bring-up sends no command";
    ASSERT_TRUE(c.send(bench.engine));
    EXPECT_TRUE(bench.listener.commands.empty()) << "nothing ends before the device answers";
    bench.Pump();
    // One pair per command: the state that sent it, and true because the device acknowledged it.
    EXPECT_EQ(bench.listener.commands, (std::vector<std::pair<uint8_t, bool>>{{c.state, true}}));
  }
}

TEST(EngineEvents, ACommandReplacedOrResetBeforeItsAcknowledgementEndsUnacknowledged) {
  SimBench bench;
  ASSERT_TRUE(bench.BringUp());
  // The device is silent, so neither request is ever acknowledged.
  bench.device.mutable_config().silent = true;
  ASSERT_EQ(bench.engine.SendSetting(bench.engine.received_setting()), 0);
  // SetMixSwitch replaces the waiting setting, which ends unacknowledged at that moment, before
  // the reset.
  ASSERT_TRUE(bench.engine.SetMixSwitch(1));
  bench.Pump();
  // Reset ends the mix request that was still waiting, so both pairs carry false, in the order
  // they ended.
  bench.host.Reset();
  EXPECT_EQ(bench.listener.commands,
            (std::vector<std::pair<uint8_t, bool>>{{protocol::kStateSetPara, false},
                                                   {protocol::kStateSetMix, false}}));
}

TEST(EngineEvents, AFirmwareWriteTellsItsEnd) {
  const struct {
    const char* name;
    std::function<void(SimConfig&)> change;
    bool confirmed;
  } cases[] = {
      {"confirmed", [](SimConfig&) {}, true},
      {"start refused", [](SimConfig& c) { c.start_result = 5; }, false},
      {"not confirmed", [](SimConfig& c) { c.over_result = 0; }, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SimBench bench(Config(c.change));
    ASSERT_TRUE(bench.BringUp());
    Flash(bench, Image(1000), 0);
    // Each write ends exactly once: one entry, true only when the device confirmed the image.
    EXPECT_EQ(bench.listener.flashes, std::vector<bool>{c.confirmed});
  }
}

}  // namespace
}  // namespace qz3::test

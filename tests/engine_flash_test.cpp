// Firmware flashing in the engine, with hand-made device replies.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <numeric>

#include "link/link_codec.h"
#include "protocol/firmware_checksum.h"
#include "protocol/unlock.h"
#include "test_support.h"

namespace qz3::test {
namespace {

using protocol::kNotifyOutput;

// Bytes count up from 1 and wrap after 255, so every byte in the first 255 positions differs. A
// block copied from the wrong offset then fails the comparison.
Bytes Image(size_t n) {
  Bytes image(n);
  std::iota(image.begin(), image.end(), uint8_t{1});
  return image;
}

// Data acknowledgement payload: 0x92, the status, the offset as four little-endian bytes, then the
// count. For example, DataAck(1, 44, 12) gives 92 01 2C 00 00 00 0C.
Bytes DataAck(uint8_t status, uint32_t offset, uint8_t count) {
  Bytes app = {0x92, status, 0, 0, 0, 0, count};
  link::WriteLe32(&app[2], offset);
  return app;
}

class EngineFlashTest : public ::testing::Test {
 protected:
  // Each reply takes the next sequence number, starting at 20. The engine ignores a report
  // identical to the one before it, so two equal replies in a row still both get through.
  void Reply(const Bytes& app) { bench->Feed(DevicePayloadPacket(app, seq_++)); }
  // Returns the application payload of the most recent write by the host, so it is only meaningful
  // after the engine has written something.
  Bytes LastApp() const { return EngineBench::AppPayloadOf(bench->written.back()); }
  // The offset and length of the data block the host wrote last.
  std::pair<uint32_t, size_t> LastBlock() const {
    // A data block is laid out as 0x12, the offset as four little-endian bytes at positions 1 to
    // 4, the length at position 5, and then that many image bytes.
    const Bytes app = LastApp();
    EXPECT_EQ(app.at(0), 0x12);
    EXPECT_EQ(app.size(), 6u + app.at(5));
    return {link::ReadLe32(std::span(app).subspan(1)), app.at(5)};
  }
  // Starts an update of `image` and answers the start and erase commands.
  void StartAndErase(const Bytes& image) {
    // The checksum is computed from the image so that the start command carries the value the
    // engine expects. Status 0x01 accepts both the start (0x90) and the erase (0x91).
    ASSERT_TRUE(bench->engine.StartFirmwareUpdate(image, protocol::FirmwareChecksum(image), 0));
    Reply({0x90, 0x01});
    Reply({0x91, 0x01});
    // Reaching the data state means the first block is already among the writes.
    ASSERT_EQ(bench->engine.state(), protocol::kStateUpdateData);
  }

  // The device identifies itself with `serial`, whose last 10 characters are its serial key.
  void IdentifyAs(const std::string& serial) {
    // The second byte counts the whole parameter: 4 header bytes, the serial and a zero
    // terminator. For a 12-character serial that is 5 + 12 = 17.
    Bytes param = {0, static_cast<uint8_t>(5 + serial.size()), 0, 3};
    param.resize(4 + serial.size() + 1, 0);
    std::copy(serial.begin(), serial.end(), param.begin() + 4);
    // The fourth byte is the length of head plus parameter, 6 + 17 = 23 for a 12-character serial.
    const Bytes head = {0x40, 0x40, 0, static_cast<uint8_t>(6 + param.size()), 0x1D, 0x01};
    bench->Feed(link::BuildPacket(0x40, 1, 1, link::kSessionControl, Concat({head, param})));
  }

  // Held by pointer so a case loop can swap in a fresh bench with no state left from an earlier
  // case.
  std::unique_ptr<EngineBench> bench = std::make_unique<EngineBench>();
  uint8_t seq_ = 20;
};

TEST_F(EngineFlashTest, HundredByteImageGoesInBlocksOf44And44And12) {
  const Bytes image = Image(100);
  const uint32_t checksum = protocol::FirmwareChecksum(image);
  ASSERT_TRUE(bench->engine.StartFirmwareUpdate(image, checksum, 0));
  // Start command: 0x10, the image length as four little-endian bytes (100 here), then the
  // checksum as four little-endian bytes at positions 5 to 8.
  Bytes start = {0x10, 100, 0, 0, 0, 0, 0, 0, 0};
  link::WriteLe32(&start[5], checksum);
  EXPECT_EQ(LastApp(), start);
  EXPECT_EQ(bench->listener.trace, "UpdateDateFileLength(100), UpdateCheckSum(0x" +
                                       protocol::FirmwareChecksumText(checksum) +
                                       ")\nupdateStart\n");
  // An accepted start makes the host send the bare erase command 0x11.
  Reply({0x90, 0x01});
  EXPECT_EQ(LastApp(), Bytes{0x11});
  // An accepted erase sends the first data block straight away.
  Reply({0x91, 0x01});

  std::vector<std::pair<uint32_t, size_t>> blocks;
  std::vector<int> progress;
  for (int i = 0; i < 3; ++i) {
    blocks.push_back(LastBlock());
    // Progress is read before the block is acknowledged, so it equals that block's offset: 0, 44,
    // 88.
    progress.push_back(bench->engine.progress());
    const auto [offset, n] = blocks.back();
    const Bytes app = LastApp();
    EXPECT_EQ(Bytes(app.begin() + 6, app.end()),
              Bytes(image.begin() + offset, image.begin() + static_cast<long>(offset + n)));
    // Acknowledging the full count with status 1 moves the host 44 bytes on. The 100-byte image
    // splits into 44 + 44 + 12.
    Reply(DataAck(1, offset, static_cast<uint8_t>(n)));
  }
  EXPECT_EQ(blocks, (std::vector<std::pair<uint32_t, size_t>>{{0, 44}, {44, 44}, {88, 12}}));
  EXPECT_EQ(progress, (std::vector<int>{0, 44, 88}));
  // Once the last 12 bytes are acknowledged, the host sends the end command 0x13 instead of
  // another block.
  EXPECT_EQ(LastApp(), Bytes{0x13});
  EXPECT_EQ(bench->engine.state(), protocol::kStateUpdateOver);
  // Transfer done: 3000 ms announced, then at once the write and 1000 ms.
  const auto& events = bench->listener.events;
  ASSERT_GE(events.size(), 2u);
  EXPECT_EQ(events[events.size() - 2], (Event{kNotifyOutput, 4}));
  EXPECT_EQ(events.back(), (Event{kNotifyOutput, 1}));
  EXPECT_EQ(bench->timer_ms, 1000);
  EXPECT_EQ(bench->listener.Count(kNotifyOutput, 2), 3);

  // A successful end reply returns the engine to idle and is followed by output notification 5.
  Reply({0x93, 0x01});
  EXPECT_EQ(bench->engine.state(), protocol::kStateIdle);
  EXPECT_EQ(bench->listener.events.back(), (Event{kNotifyOutput, 5}));
  EXPECT_NE(bench->listener.trace.find("updateOver\nCMD_UPDATE_OVER_OK(0x01)\n"),
            std::string::npos);
}

TEST_F(EngineFlashTest, DataAcknowledgementsDecideTheNextBlock) {
  const struct {
    const char* name;
    Bytes ack;
    bool sent_at_once;
    uint32_t next_offset;
    const char* trace;
  } cases[] = {
      {"short count", DataAck(1, 0, 40), true, 40, ""},
      {"status 2 resends the same block", DataAck(2, 0, 44), true, 0, "error3333!!!!!!!!!!!!!!!\n"},
      {"unknown status waits for the timer", DataAck(7, 0, 44), false, 0,
       "error222!!!!!!!!!!!!!!!\n"},
      {"device offset differs", DataAck(1, 999, 44), true, 44, "error!!!!!!!!!!!!!!!\n"},
      {"count 0", DataAck(1, 0, 0), true, 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Every case starts with a new bench. seq_ keeps counting up, so no reply repeats an earlier
    // report.
    bench = std::make_unique<EngineBench>();
    StartAndErase(Image(100));
    // Clearing the writes and the trace means the checks below see only what this single
    // acknowledgement caused.
    bench->written.clear();
    bench->listener.trace.clear();
    Reply(c.ack);
    // One write: either the next block, or only the link acknowledgement of the device's packet.
    EXPECT_EQ(bench->written.size(), 1u) << "acknowledgement or block written at once";
    if (!c.sent_at_once) {
      EXPECT_EQ(LastApp(), Bytes{}) << "only the link acknowledgement";
      // With an unknown status the block is sent only when the timer ticks. That block is the
      // unadvanced one at offset 0.
      bench->host.OnTick();
    }
    // The next offset is the host's own offset plus the device's count. A device offset of 999 is
    // traced but otherwise ignored, giving 44. Status 2 and count 0 resend offset 0.
    EXPECT_EQ(LastBlock().first, c.next_offset);
    EXPECT_EQ(bench->listener.trace, c.trace);
    EXPECT_EQ(bench->engine.state(), protocol::kStateUpdateData);
  }
}

TEST_F(EngineFlashTest, TimerResendsTheCurrentBlockWithoutClearingIt) {
  StartAndErase(Image(100));
  bench->written.clear();
  // Two ticks with no acknowledgement write the identical block twice; the offset stays at 0.
  bench->host.OnTick();
  bench->host.OnTick();
  ASSERT_EQ(bench->written.size(), 2u);
  EXPECT_EQ(bench->written[0], bench->written[1]);
  EXPECT_EQ(LastBlock(), (std::pair<uint32_t, size_t>{0, 44}));
}

TEST_F(EngineFlashTest, CountBeyondTheImageEndsTheTransferWithoutReadingPastIt) {
  StartAndErase(Image(50));
  Reply(DataAck(1, 0, 44));
  // A 50-byte image leaves 50 - 44 = 6 bytes for the second block.
  EXPECT_EQ(LastBlock(), (std::pair<uint32_t, size_t>{44, 6}));
  Reply(DataAck(1, 44, 200));
  // A count of 200 past offset 44 would reach 244. The sent offset stops at the image size of 50,
  // and the end command follows.
  EXPECT_EQ(bench->engine.sent_offset(), 50);
  EXPECT_EQ(LastApp(), Bytes{0x13});
}

TEST_F(EngineFlashTest, LateAcknowledgementAfterTheLinkStartsAgainSendsNoBlock) {
  StartAndErase(Image(100));
  // Restarting the link puts the engine back in detection while the transfer is still underway.
  bench->host.Start(2);
  ASSERT_EQ(bench->engine.state(), protocol::kStateDetect);
  const size_t written = bench->written.size();
  Reply(DataAck(1, 0, 44));
  EXPECT_EQ(bench->engine.state(), protocol::kStateDetect);
  // Only writes made after the restart are checked. Link acknowledgements (empty payloads) and
  // other commands are allowed; a 0x12 block is not.
  for (size_t i = written; i < bench->written.size(); ++i) {
    const Bytes app = EngineBench::AppPayloadOf(bench->written[i]);
    EXPECT_TRUE(app.empty() || app[0] != 0x12) << "a data block was written after the restart";
  }
}

TEST_F(EngineFlashTest, FailureRepliesEndTheProcedureWithTheirText) {
  const struct {
    Bytes reply;
    const char* text;
  } cases[] = {
      {{0x95, 0x00}, "解锁失败,0x00！"},
      {{0x96, 0x0F}, "选择升级区域失败,0x0f！"},
      {{0x90, 0x05}, "开始升级失败,0x05！"},
      {{0x91, 0xA0}, "擦除失败,0xa0！"},
  };
  // The same engine is reused; each case starts from idle, which the previous failure left behind.
  // The status appears in lowercase hex in the message.
  for (const auto& c : cases) {
    bench->listener.messages.clear();
    // A checksum of 0 is enough here, because every failure arrives before any data is sent.
    ASSERT_TRUE(bench->engine.StartFirmwareUpdate(Image(10), 0, 0));
    Reply(c.reply);
    EXPECT_EQ(bench->engine.state(), protocol::kStateIdle);
    ASSERT_EQ(bench->listener.messages.size(), 1u);
    EXPECT_EQ(bench->listener.messages[0].first, c.text);
    EXPECT_EQ(bench->listener.messages[0].second, "Error");
  }
  // A refused write is only traced.
  bench->listener.messages.clear();
  const auto events = bench->listener.events.size();
  // Status 0x04 on the end reply produces no message and no event, and the engine stays idle.
  Reply({0x93, 0x04});
  EXPECT_TRUE(bench->listener.messages.empty());
  EXPECT_EQ(bench->listener.events.size(), events);
  EXPECT_EQ(bench->engine.state(), protocol::kStateIdle);
}

TEST_F(EngineFlashTest, UnlockExchangeAnswersTheChallengeThenSelectsTheAreaAndStartsAgain) {
  // The serial key comes from the identification: the last 10 characters of the serial.
  const std::string serial = "QZ3A24120001";
  // Identification has to come before the update, because the unlock key is taken from it. For
  // QZ3A24120001 the key is 3A24120001.
  IdentifyAs(serial);

  const Bytes image = Image(100);
  ASSERT_TRUE(bench->engine.StartFirmwareUpdate(image, protocol::FirmwareChecksum(image), 0));
  bench->listener.trace.clear();
  // Reply 0x8F makes the host request unlocking with the bare command 0x14.
  Reply({0x8F});
  EXPECT_EQ(LastApp(), Bytes{0x14});
  const Bytes challenge = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 0xFF};
  // The challenge reply is 0x94 followed by 12 challenge bytes.
  Reply(Concat({Bytes{0x94}, challenge}));
  const Bytes answer = LastApp();
  // One command byte plus the 32-byte answer computed from the key and the challenge.
  ASSERT_EQ(answer.size(), 33u);
  std::array<uint8_t, 10> key;
  std::copy(serial.end() - 10, serial.end(), key.begin());
  std::array<uint8_t, 12> challenge_array;
  std::copy(challenge.begin(), challenge.end(), challenge_array.begin());
  const auto expected = *protocol::UnlockAnswer(key, challenge_array);
  EXPECT_EQ(Bytes(answer.begin() + 1, answer.end()), Bytes(expected.begin(), expected.end()));
  Reply({0x95, 0x01});
  // After an accepted unlock, the host sends the area selection 0x16 01 FF.
  EXPECT_EQ(LastApp(), (Bytes{0x16, 0x01, 0xFF}));
  // An accepted selection restarts the procedure with the start command, so the engine is back in
  // the start state.
  Reply({0x96, 0x01});
  EXPECT_EQ(LastApp().at(0), 0x10);
  EXPECT_EQ(bench->engine.state(), protocol::kStateUpdateStart);
  // The trace before the start command's length entry shows the steps in order, with the challenge
  // printed as hex.
  EXPECT_EQ(bench->listener.trace.substr(0, bench->listener.trace.find("UpdateDate")),
            "updateUnlock\nunlock[12]=  0x01 0x02 0x03 0x04 0x05 0x06 0x07 0x08 0x09 0x0a 0x0b "
            "0xff \nupdateUnlockCode\nupdateSelect\n");
}

// Run by the test unlock_without_libcrypto, with a libcrypto.so.3 that lacks HMAC first in
// the library path; skipped where the real library is found.
TEST_F(EngineFlashTest, WithoutLibcryptoTheUnlockFailsAndTheChallengeGetsNoAnswer) {
  // The test runs only when the environment marks the HMAC-less library as the one expected to
  // load.
  if (std::getenv("QZ3_EXPECT_NO_LIBCRYPTO") == nullptr) {
    GTEST_SKIP() << "runs with a libcrypto.so.3 without HMAC (unlock_without_libcrypto)";
  }
  const std::array<uint8_t, 10> key{};
  const std::array<uint8_t, 12> challenge_bytes{};
  // With that library, the unlock computation returns an error instead of an answer.
  const auto unavailable = protocol::UnlockAnswer(key, challenge_bytes);
  ASSERT_FALSE(unavailable) << "the real libcrypto.so.3 was loaded";
  EXPECT_EQ(unavailable.error().context, "libcrypto.so.3 has no HMAC");

  IdentifyAs("QZ3A24120001");
  const Bytes image = Image(100);
  ASSERT_TRUE(bench->engine.StartFirmwareUpdate(image, protocol::FirmwareChecksum(image), 0));
  Reply({0x8F});
  ASSERT_EQ(LastApp(), Bytes{0x14});
  bench->listener.trace.clear();
  const size_t before = bench->written.size();
  // The ticks that follow confirm that no retry produces a substitute answer later.
  Reply({0x94, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12});
  bench->host.OnTick();
  bench->host.OnTick();

  // The user is told the unlock failed, the write has ended, and the engine waits for nothing.
  EXPECT_EQ(bench->listener.messages,
            (std::vector<std::pair<std::string, std::string>>{{"解锁失败,0x00！", "Error"}}));
  // A single flash notification, false, reports that the write has ended.
  EXPECT_EQ(bench->listener.flashes, std::vector<bool>{false});
  EXPECT_EQ(bench->engine.state(), protocol::kStateIdle);
  // Nothing is sent in place of the answer, neither at once nor on the ticks after.
  for (size_t i = before; i < bench->written.size(); ++i) {
    // Every write after the challenge must be a bare link acknowledgement, with an empty
    // application payload.
    const Bytes app = EngineBench::AppPayloadOf(bench->written[i]);
    EXPECT_TRUE(app.empty()) << "report " << i << " carries command 0x" << std::hex
                             << int{app.at(0)};
  }
  EXPECT_EQ(bench->listener.trace.find("updateUnlockCode"), std::string::npos)
      << bench->listener.trace;
}

TEST(StartFirmwareUpdate, RefusesEmptyAndOversizedImages) {
  protocol::mfi engine;
  // Empty images are refused.
  EXPECT_FALSE(engine.StartFirmwareUpdate({}, 0, 0));
  // One byte over the limit is refused. A 196608-byte image is still accepted and moves the engine
  // to the start state.
  EXPECT_FALSE(engine.StartFirmwareUpdate(Bytes(196609), 0, 0));
  EXPECT_EQ(engine.state(), protocol::kStateIdle);
  EXPECT_TRUE(engine.StartFirmwareUpdate(Bytes(196608), 0, 0));
  EXPECT_EQ(engine.state(), protocol::kStateUpdateStart);
}

TEST(FirmwareChecksum, SumsWholeLittleEndianWords) {
  const struct {
    Bytes image;
    const char* text;
  } cases[] = {
      {{0x01, 0, 0, 0, 0x02, 0, 0, 0, 0x03}, "00000003"},
      {{0xFF, 0xFF, 0xFF, 0xFF, 0x01, 0, 0, 0}, "00000000"},
      {{}, "00000000"},
      {{0xAA, 0xBB, 0xCC}, "00000000"},
      {{0x78, 0x56, 0x34, 0x12}, "12345678"},
      {{0x0F, 0, 0, 0xA0, 0x01}, "a000000f"},
  };
  // Whole four-byte words are summed modulo 2^32 and trailing bytes are ignored: 1 + 2 = 3 drops
  // the lone 0x03, and 0xFFFFFFFF + 1 wraps to 0. The text is eight lowercase hex digits.
  for (const auto& c : cases) {
    EXPECT_EQ(protocol::FirmwareChecksumText(protocol::FirmwareChecksum(c.image)), c.text);
  }
}

TEST(UnlockAnswer, IsHmacSha256OfTheChallengeUnderTheSerialKey) {
  // Computed independently: printf abcdefghijkl | openssl dgst -sha256 -hmac CDEFGHIJKL
  const std::array<uint8_t, 10> key = {'C', 'D', 'E', 'F', 'G', 'H', 'I', 'J', 'K', 'L'};
  const std::array<uint8_t, 12> challenge = {'a', 'b', 'c', 'd', 'e', 'f',
                                             'g', 'h', 'i', 'j', 'k', 'l'};
  const auto answer = *protocol::UnlockAnswer(key, challenge);
  // 32 answer bytes make 64 hex digits plus the terminator.
  char hex[65];
  // Each call writes two digits and a terminator, which the next call overwrites; the final
  // terminator ends the string.
  for (size_t i = 0; i < answer.size(); ++i) std::snprintf(hex + 2 * i, 3, "%02x", answer[i]);
  EXPECT_EQ(std::string(hex), "e9038889158287f211eb2229650e97437a3253ae5f801f7e5833058180a7681a");
}

}  // namespace
}  // namespace qz3::test

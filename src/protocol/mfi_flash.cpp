// Firmware flashing: unlock exchange, start, erase, data blocks and the over command.
#include <algorithm>
#include <cstdio>

#include "link/link_codec.h"
#include "protocol/mfi.h"
#include "protocol/unlock.h"

namespace qz3::protocol {
namespace {

constexpr uint8_t kOpUpdateStart = 0x10;
constexpr uint8_t kOpUpdateErase = 0x11;
constexpr uint8_t kOpUpdateData = 0x12;
constexpr uint8_t kOpUpdateOver = 0x13;
constexpr uint8_t kOpUnlockRequest = 0x14;
constexpr uint8_t kOpUnlockAnswer = 0x15;
constexpr uint8_t kOpSelectArea = 0x16;

constexpr uint8_t kReplyUnlockWanted = 0x8F;
constexpr uint8_t kReplyStart = 0x90;
constexpr uint8_t kReplyErase = 0x91;
constexpr uint8_t kReplyData = 0x92;
constexpr uint8_t kReplyOver = 0x93;
constexpr uint8_t kReplyChallenge = 0x94;
constexpr uint8_t kReplyUnlock = 0x95;
constexpr uint8_t kReplySelect = 0x96;

}  // namespace

bool mfi::StartFirmwareUpdate(std::span<const uint8_t> image, uint32_t checksum, uint8_t area) {
  if (image.empty() || image.size() > kFirmwareCapacity) return false;
  area_ = area;
  checksum_ = checksum;
  sentOffset_ = 0;
  deviceOffset_ = 0;
  totalLength_ = static_cast<int>(image.size());
  image_.assign(image.begin(), image.end());
  state_ = kStateUpdateStart;
  BuildUpdateStart();
  Notify(kNotifyOutput, kOutputWrite);
  return true;
}

void mfi::BuildUpdateStart() {
  std::array<uint8_t, 9> payload{kOpUpdateStart};
  link::WriteLe32(&payload[1], static_cast<uint32_t>(totalLength_));
  link::WriteLe32(&payload[5], checksum_);
  BuildEaPacket(payload);
  TraceF("UpdateDateFileLength(%d), UpdateCheckSum(0x%08x)\n", totalLength_, checksum_);
  Trace("updateStart\n");
}

void mfi::StepFirmware() {
  switch (state_) {
    case kStateUnlockRequest: {
      const uint8_t op = kOpUnlockRequest;
      BuildEaPacket(std::span(&op, 1));
      Trace("updateUnlock\n");
      break;
    }
    case kStateUnlockAnswer: {
      std::array<uint8_t, 1 + kUnlockAnswerLength> payload{kOpUnlockAnswer};
      const auto answer = UnlockAnswer(info_.serialKey, challenge_);
      std::copy(answer.begin(), answer.end(), payload.begin() + 1);
      BuildEaPacket(payload);
      Trace("updateUnlockCode\n");
      break;
    }
    case kStateSelectArea: {
      const std::array<uint8_t, 3> payload{kOpSelectArea, static_cast<uint8_t>(area_ + 1),
                                           static_cast<uint8_t>(~area_)};
      BuildEaPacket(payload);
      Trace("updateSelect\n");
      break;
    }
    case kStateUpdateStart:
      BuildUpdateStart();
      break;
    case kStateUpdateErase: {
      const uint8_t op = kOpUpdateErase;
      BuildEaPacket(std::span(&op, 1));
      Trace("updateEarse\n");
      break;
    }
    case kStateUpdateData: {
      // The block length comes from what is left, so no block reaches past the image.
      const int n = std::clamp(totalLength_ - sentOffset_, 0, static_cast<int>(kFirmwareBlock));
      std::array<uint8_t, 6 + kFirmwareBlock> payload{kOpUpdateData};
      link::WriteLe32(&payload[1], static_cast<uint32_t>(sentOffset_));
      payload[5] = static_cast<uint8_t>(n);
      std::copy_n(image_.begin() + sentOffset_, n, payload.begin() + 6);
      BuildEaPacket(std::span(payload).first(6 + static_cast<size_t>(n)));
      progress_ = totalLength_ > 0 ? sentOffset_ * 100 / totalLength_ : 0;
      // The block itself is written by whoever ran this step (report handler or timer).
      Notify(kNotifyOutput, kOutputProgress);
      return;
    }
    case kStateUpdateOver: {
      const uint8_t op = kOpUpdateOver;
      BuildEaPacket(std::span(&op, 1));
      Trace("updateOver\n");
      Notify(kNotifyOutput, kOutputTransferDone);
      break;
    }
    default:
      break;
  }
  Notify(kNotifyOutput, kOutputWrite);
}

void mfi::Fail(const char* format, int result) {
  state_ = kStateIdle;
  char text[128];
  std::snprintf(text, sizeof text, format, result);
  Message(text);
}

void mfi::OnFirmwareReply(std::span<const uint8_t> p) {
  const uint8_t op = p[0];
  if (op == kReplyUnlockWanted) {
    Enter(kStateUnlockRequest);
    return;
  }
  if (op == kReplyChallenge) {
    if (p.size() < 1 + kUnlockChallengeLength) return;
    std::copy_n(p.begin() + 1, kUnlockChallengeLength, challenge_.begin());
    Trace("unlock[12]=  ");
    for (uint8_t b : challenge_) TraceF("0x%02x ", b);
    Trace("\n");
    Enter(kStateUnlockAnswer);
    return;
  }
  if (op == kReplyData) {
    OnDataAck(p);
    return;
  }
  if (p.size() < 2) return;
  const uint8_t result = p[1];
  switch (op) {
    case kReplyUnlock:
      result == 1 ? Enter(kStateSelectArea) : Fail("解锁失败,0x%02x！", result);
      break;
    case kReplySelect:
      result == 1 ? Enter(kStateUpdateStart) : Fail("选择升级区域失败,0x%02x！", result);
      break;
    case kReplyStart:
      result == 1 ? Enter(kStateUpdateErase) : Fail("开始升级失败,0x%02x！", result);
      break;
    case kReplyErase:
      if (result == 1) {
        sentOffset_ = 0;
        Enter(kStateUpdateData);
      } else {
        Fail("擦除失败,0x%02x！", result);
      }
      break;
    case kReplyOver:
      state_ = kStateIdle;
      TraceF("CMD_UPDATE_OVER_OK(0x%02x)\n", result);
      if (result == 1) Notify(kNotifyOutput, kOutputWriteConfirmed);
      break;
    default:
      break;
  }
}

void mfi::OnDataAck(std::span<const uint8_t> p) {
  if (p.size() < 7) return;
  const uint8_t status = p[1];
  deviceOffset_ = static_cast<int>(link::ReadLe32(p.subspan(2)));
  const int count = p[6];
  if (status == 1) {
    if (deviceOffset_ != sentOffset_) Trace("error!!!!!!!!!!!!!!!\n");
    // The offset moves by what the device says it took, never past the end of the image.
    sentOffset_ = std::min(sentOffset_ + count, totalLength_);
    Enter(sentOffset_ < totalLength_ ? kStateUpdateData : kStateUpdateOver);
  } else if (status == 2) {
    Trace("error3333!!!!!!!!!!!!!!!\n");
    Enter(kStateUpdateData);
  } else {
    Trace("error222!!!!!!!!!!!!!!!\n");
  }
}

}  // namespace qz3::protocol

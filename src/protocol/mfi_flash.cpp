// Firmware flashing: unlock exchange, start, erase, data blocks and the over command.
#include <algorithm>
#include <cstdio>

#include "link/link_codec.h"
#include "protocol/mfi.h"
#include "protocol/unlock.h"

namespace qz3::protocol {
namespace {

using namespace link;  // opcodes and payload layouts

static_assert(kFirmwareBlockBytes == kFirmwareBlock && kUnlockAnswerBytes == kUnlockAnswerLength &&
              kUnlockChallengeBytes == kUnlockChallengeLength);

}  // namespace

bool mfi::StartFirmwareUpdate(std::span<const uint8_t> image, uint32_t checksum, uint8_t area) {
  if (image.empty() || image.size() > kFirmwareCapacity) return false;
  area_ = area;
  checksum_ = checksum;
  sentOffset_ = 0;
  deviceOffset_ = 0;
  totalLength_ = static_cast<int>(image.size());
  image_.assign(image.begin(), image.end());
  Enter(kStateUpdateStart);
  return true;
}

void mfi::BuildUpdateStart(const StateRow& row) {
  std::array<uint8_t, updatestart::kSize> payload{row.opcode};
  WriteLe32(payload, updatestart::kLength, static_cast<uint32_t>(totalLength_));
  WriteLe32(payload, updatestart::kChecksum, checksum_);
  BuildEaPacket(payload);
  TraceLine(trace_, "UpdateDateFileLength(%d), UpdateCheckSum(0x%08x)\n", totalLength_, checksum_);
}

void mfi::BuildUnlockAnswer(const StateRow& row) {
  std::array<uint8_t, unlockanswer::kSize> payload{row.opcode};
  std::copy(unlockAnswer_.begin(), unlockAnswer_.end(), payload.begin() + unlockanswer::kAnswer);
  BuildEaPacket(payload);
}

void mfi::BuildSelectArea(const StateRow& row) {
  std::array<uint8_t, selectarea::kSize> payload{row.opcode};
  payload[selectarea::kAreaPlusOne] = static_cast<uint8_t>(area_ + 1);
  payload[selectarea::kAreaComplement] = static_cast<uint8_t>(~area_);
  BuildEaPacket(payload);
}

void mfi::BuildUpdateData(const StateRow& row) {
  // The block length comes from what is left, so no block reaches past the image.
  const int n = std::clamp(totalLength_ - sentOffset_, 0, static_cast<int>(kFirmwareBlock));
  std::array<uint8_t, updatedata::kData + kFirmwareBlock> payload{row.opcode};
  WriteLe32(payload, updatedata::kOffset, static_cast<uint32_t>(sentOffset_));
  payload[updatedata::kCount] = static_cast<uint8_t>(n);
  std::copy_n(image_.begin() + sentOffset_, n, payload.begin() + updatedata::kData);
  BuildEaPacket(std::span(payload).first(updatedata::kData + static_cast<size_t>(n)));
  progress_ = totalLength_ > 0 ? sentOffset_ * 100 / totalLength_ : 0;
  // The block itself is written by whoever ran this step (report handler or timer): the
  // progress notification takes the place of the write notification.
}

void mfi::OnFirmwareReply(std::span<const uint8_t> p) {
  const uint8_t op = p[kOpcode];
  if (op == kReplyUnlockWanted) {
    Enter(kStateUnlockRequest);
    return;
  }
  if (op == kReplyChallenge) {
    if (p.size() < challenge::kSize) return;
    std::copy_n(p.begin() + challenge::kChallenge, kUnlockChallengeLength, challenge_.begin());
    Trace("unlock[12]=  ");
    for (uint8_t b : challenge_) TraceLine(trace_, "0x%02x ", b);
    Trace("\n");
    // Without an answer (libcrypto cannot be loaded) the device gets none: the unlock fails
    // here, with the device's result byte 0 and the reason in the context.
    const auto answer = UnlockAnswer(info_.serialKey, challenge_);
    if (!answer) {
      Fail(ErrorKind::kUnlockFailed, 0, answer.error().context);
      return;
    }
    unlockAnswer_ = *answer;
    Enter(kStateUnlockAnswer);
    return;
  }
  if (op == kReplyData) {
    OnDataAck(p);
    return;
  }
  if (p.size() < outcome::kSize) return;
  const uint8_t result = p[outcome::kResult];
  switch (op) {
    case kReplyUnlock:
      result == outcome::kSuccess ? Enter(kStateSelectArea)
                                  : Fail(ErrorKind::kUnlockFailed, result);
      break;
    case kReplySelect:
      result == outcome::kSuccess ? Enter(kStateUpdateStart)
                                  : Fail(ErrorKind::kSelectAreaFailed, result);
      break;
    case kReplyStart:
      result == outcome::kSuccess ? Enter(kStateUpdateErase)
                                  : Fail(ErrorKind::kUpdateStartFailed, result);
      break;
    case kReplyErase:
      if (result == outcome::kSuccess) {
        sentOffset_ = 0;
        Enter(kStateUpdateData);
      } else {
        Fail(ErrorKind::kEraseFailed, result);
      }
      break;
    case kReplyOver:
      state_ = kStateIdle;
      TraceLine(trace_, "CMD_UPDATE_OVER_OK(0x%02x)\n", result);
      if (result == outcome::kSuccess) Notify(kNotifyOutput, kOutputWriteConfirmed);
      if (listener_) listener_->OnFlashEnded(result == outcome::kSuccess);
      break;
    default:
      break;
  }
}

void mfi::OnDataAck(std::span<const uint8_t> p) {
  if (p.size() < dataack::kSize) return;
  // Blocks are acknowledged only while they are being sent. An acknowledgement that comes late,
  // after the write was given up and the link started again, must not resume the transfer.
  if (state_ != kStateUpdateData && state_ != kStateUpdateOver) return;
  const uint8_t status = p[dataack::kStatus];
  deviceOffset_ = static_cast<int>(ReadLe32(p, dataack::kOffset));
  const int count = p[dataack::kCount];
  if (status == dataack::kTaken) {
    if (deviceOffset_ != sentOffset_) Trace("error!!!!!!!!!!!!!!!\n");
    // The offset moves by what the device says it took, never past the end of the image.
    sentOffset_ = std::min(sentOffset_ + count, totalLength_);
    Enter(sentOffset_ < totalLength_ ? kStateUpdateData : kStateUpdateOver);
  } else if (status == dataack::kResend) {
    Trace("error3333!!!!!!!!!!!!!!!\n");
    Enter(kStateUpdateData);
  } else {
    Trace("error222!!!!!!!!!!!!!!!\n");
  }
}

}  // namespace qz3::protocol

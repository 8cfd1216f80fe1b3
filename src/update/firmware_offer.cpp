/*
 * Keeps the firmware package of the current device connection for the window and derives the
 * update button and the click prompt from it. NewConnection raises a counter that Accept compares
 * with the connection number a check was started with, so a result from an earlier connection is
 * refused. An accepted package feeds ClickPrompt, image and checksum, and FlashingStarted and
 * FlashingFailed switch only whether the button is enabled.
 */
#include "update/firmware_offer.h"

#include "protocol/firmware_checksum.h"
#include "text/gbk.h"

namespace qz3::update {

std::string FirmwarePromptText(const FirmwarePackage& package,
                               std::string_view current_firmware_version) {
  // Each GBK piece is followed by a line feed, so converting the pieces one by one gives the
  // same text as converting the whole.
  std::string text = "改善内容：";
  text += text::GbkToUtf8(package.description);
  text += "\n当前版本：";
  text += text::GbkToUtf8(current_firmware_version);
  text += "\n新的版本：";
  text += text::GbkToUtf8(package.newVersion);
  text += "\n更新过程中请保持Orbel连接电脑\n";
  text += "是否需要更新？";
  return text;
}

uint64_t FirmwareOffer::NewConnection() {
  package_.reset();
  flashing_ = false;
  // Pre-increment: the first connection is 1 and the next is 2, after which Accept refuses any
  // result that still carries 1.
  return ++generation_;
}

bool FirmwareOffer::Accept(uint64_t connection, FirmwareCheckResult&& result) {
  // Refuses a stale connection, an error result, a null package, and a size of 0 or above
  // capacity, which bytes() could not take as a prefix of the image.
  if (connection != generation_ || !result.package || *result.package == nullptr ||
      (*result.package)->size == 0 || (*result.package)->size > kFirmwarePackageCapacity) {
    return false;
  }
  // Ownership of the package moves from the result into the offer.
  package_ = std::move(*result.package);
  flashing_ = false;
  return true;
}

std::optional<std::string> FirmwareOffer::ClickPrompt(
    std::string_view current_firmware_version) const {
  if (package_ == nullptr || package_->size == 0 || package_->size > kFirmwarePackageCapacity) {
    return std::nullopt;
  }
  return FirmwarePromptText(*package_, current_firmware_version);
}

std::span<const uint8_t> FirmwareOffer::image() const {
  return package_ ? package_->bytes() : std::span<const uint8_t>();
}

// Recomputed from the installed bytes on each call; with no package this is the checksum of an
// empty span.
uint32_t FirmwareOffer::checksum() const {
  return protocol::FirmwareChecksum(image());
}

UpdateButtonState FirmwareOffer::button() const {
  if (package_ == nullptr) return {kCaptionNoUpdate, false};
  return {kCaptionUpdate, !flashing_};
}

}  // namespace qz3::update

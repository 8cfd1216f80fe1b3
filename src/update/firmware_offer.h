// The window's side of the firmware package: the package of the current device connection,
// the update button's caption and state, and the prompt of a click. Used on the window's
// thread only; no Qt here, the window applies what it says.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "text/translatable.h"
#include "update/firmware_check.h"

namespace qz3::update {

// UTF-8 texts of the update button and its prompt.
inline constexpr ShownText kCaptionNoUpdate = QZ3_TR("无新版本");
inline constexpr ShownText kCaptionUpdate = QZ3_TR("有新版本,点击更新");
inline constexpr ShownText kUpdatePromptTitle = QZ3_TR("更新提醒");

struct UpdateButtonState {
  std::string_view caption = kCaptionNoUpdate;
  bool enabled = false;
  bool operator==(const UpdateButtonState& other) const = default;
};

// The prompt of a click on the update button, in UTF-8: the package's description, the
// device's current firmware version and the new version (all GBK) with the fixed texts.
std::string FirmwarePromptText(const FirmwarePackage& package,
                               std::string_view current_firmware_version);

class FirmwareOffer {
 public:
  // A device was connected or removed: the package is emptied, the button shows "无新版本"
  // disabled, and results of checks started before are refused from now on. Returns the new
  // connection number, for FirmwareCheck::Start.
  uint64_t NewConnection();
  uint64_t generation() const { return generation_; }

  // A check's result. Installs its package, and enables the button with "有新版本,点击更新",
  // when the check was started on the current connection and offers a package; otherwise
  // changes nothing and returns false. A package that arrives after its device was removed is
  // so never offered to, or flashed into, the next device.
  bool Accept(uint64_t connection, FirmwareCheckResult&& result);

  // A click on the update button: the prompt to show (OK and Cancel, title
  // kUpdatePromptTitle), or nullopt when there is no package to flash. Cancel changes nothing.
  std::optional<std::string> ClickPrompt(std::string_view current_firmware_version) const;

  // What to hand the engine's StartFirmwareUpdate after OK (area 0), and then to tell this
  // object: the button stays captioned but is disabled until the next connection.
  std::span<const uint8_t> image() const;
  uint32_t checksum() const;
  void FlashingStarted() { flashing_ = true; }
  // The write failed: the package is offered again, for another try.
  void FlashingFailed() { flashing_ = false; }

  UpdateButtonState button() const;
  // The installed package, or null.
  const FirmwarePackage* package() const { return package_.get(); }

 private:
  uint64_t generation_ = 0;
  std::unique_ptr<FirmwarePackage> package_;
  bool flashing_ = false;
};

}  // namespace qz3::update

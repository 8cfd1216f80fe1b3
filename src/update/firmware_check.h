// The firmware package check: after a device is brought up, ask the update service whether
// newer firmware exists for its hardware and firmware versions, download the image at once
// and verify its size and checksum. Every failure is silent for the window; the result's error
// says which one it was, for the command line and the tests.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "protocol/device_info.h"
#include "protocol/error.h"
#include "update/check_worker.h"
#include "update/update_settings.h"

namespace qz3::update {

// The largest image the panel downloads and flashes. The check and the update button use the
// same limit: an image of exactly this size is offered and can be flashed.
inline constexpr uint32_t kFirmwarePackageCapacity =
    static_cast<uint32_t>(protocol::kFirmwareImageMax);
// The service's "status" when it offers something newer.
inline constexpr std::string_view kStatusNewVersion = "112304";
inline constexpr std::string_view kFirmwareReleaseType = "qz3-release";

struct FirmwarePackage {
  std::array<uint8_t, kFirmwarePackageCapacity> image{};  // bytes beyond size are zero
  uint32_t size = 0;                                      // 0: no package
  std::string description;                                // GBK, as the service wrote it
  std::string newVersion;                                 // GBK, the service's "softwareVersion"
  std::span<const uint8_t> bytes() const { return std::span(image).first(size); }
};

// The request body before ConvertToUtf8. The device's version texts are escaped as JSON
// strings (a plain version goes in unchanged); the second byte of a GBK character is never
// escaped.
std::string FirmwareRequestBody(std::string_view hardware_version,
                                std::string_view firmware_version);
// A GBK text as the inside of a JSON string: '"' and '\' get a backslash, control characters
// become \u00XX, a byte or pair that is no GBK character becomes "?", everything else stays.
std::string JsonEscapeGbk(std::string_view text);

// Whether the image's FirmwareChecksumText equals `expected` without regard to case. A "0x"
// prefix or leading zeros left out never match.
bool ChecksumMatches(std::span<const uint8_t> image, std::string_view expected);

// One download attempt into `buffer` (exactly the expected size): 0 when the service sent
// exactly that many bytes and their checksum matches, -1 otherwise.
int DownloadFirmware(const std::string& url, std::string_view checksum, std::span<uint8_t> buffer,
                     const HttpSettings& http);

struct FirmwareCheckResult {
  // The verified package, or why there is none (an ErrorKind::kCheck... or kFirmware... kind).
  Result<std::unique_ptr<FirmwarePackage>> package = Error(ErrorKind::kCheckStopped);
  std::string status;  // the answer's "status"
  // What the service offered, once the answer has been read (GBK texts).
  std::string url;
  uint32_t filesize = 0;
  std::string checksum;
  // Why no package is offered; ErrorKind::kNone when one is.
  ErrorKind failure() const { return package ? ErrorKind::kNone : package.error().kind; }
};

// The service's answer (GBK) read into `result` (status, url, filesize, checksum) and the
// offered description and version: no error when an image is to be downloaded, otherwise why
// not.
Error ReadFirmwareAnswer(std::string_view answer, FirmwareCheckResult& result,
                         std::string& description, std::string& version);

// The whole check, blocking: query, answer, two download attempts without a pause. Stops
// early when settings.http.cancel is requested.
FirmwareCheckResult RunFirmwareCheck(const UpdateSettings& settings,
                                     std::string_view hardware_version,
                                     std::string_view firmware_version);

// The check on a worker thread, once per device connection.
class FirmwareCheck {
 public:
  // Called on the worker thread with the result of a check that was not stopped, and the
  // connection number given to Start. It must only hand the result over to the window's
  // thread (post it), never wait for that thread: the destructor may be waiting for the
  // worker.
  using Deliver = std::function<void(uint64_t connection, FirmwareCheckResult result)>;

  explicit FirmwareCheck(UpdateSettings settings) : settings_(std::move(settings)) {}

  // Starts a check for the device's versions (read now) when none has run since the last
  // Reset and a service is configured; false otherwise. `connection` identifies the device
  // connection (FirmwareOffer::generation) so that a result arriving after the device is gone can
  // be told apart.
  bool Start(const protocol::DeviceInfo& device, uint64_t connection, Deliver deliver);
  // A device was removed or connected: allows the next Start and stops the running check,
  // whose result is then never delivered. Does not wait.
  void Reset() { worker_.Reset(); }
  bool running() const { return worker_.running(); }

 private:
  UpdateSettings settings_;
  CheckWorker worker_;  // last: its threads end before the settings go
};

}  // namespace qz3::update

// What the device tells about itself during bring-up, and the firmware level test.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace qz3::protocol {

inline constexpr size_t kSerialKeyLength = 10;
// Firmware above this level has the extended Advanced record (23 bytes, noise reduction) and
// reads its parameters in layout 2.
inline constexpr int kExtendedRecordsFirmware = 101;
// The largest firmware image the device's update area takes.
inline constexpr size_t kFirmwareImageMax = 98304;

// Texts are byte strings exactly as the device sent them (GBK), without their terminating zero.
struct DeviceInfo {
  std::string name;
  std::string model;
  std::string manufacturer;
  std::string serialNumber;
  std::string firmwareVersion;
  std::string hardwareVersion;
  std::array<uint8_t, kSerialKeyLength> serialKey{};  // the 10 bytes before the serial's last one
  std::string cpSerial;
  std::string batteryText;     // "%1.2f V"
  int batteryMillivolts = -1;  // -1 until the device has reported its battery
};

// The version with its dots removed must be exactly three decimal digits ("1.0.2" -> 102);
// anything else ("", "2.0", "1.0.10", "1.a.2") has no level and yields -1.
int FirmwareLevel(std::string_view version);

// True when the version has a level and it is greater than n.
inline bool FirmwareNewerThan(std::string_view version, int n) {
  const int level = FirmwareLevel(version);
  return level >= 0 && level > n;
}

}  // namespace qz3::protocol

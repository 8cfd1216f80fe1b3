#include "runtime/device_locator.h"

#include <cstdlib>
#include <filesystem>

#include "link/vhid.h"

namespace qz3::runtime {
namespace {

constexpr std::string_view kVhidScheme = "vhid:";

std::string BusDir() {
  const char* dir = std::getenv(link::kVhidDirVariable);
  return dir ? dir : "";
}

OpenResult OpenVhid(const std::string& path) {
  using Status = link::VhidTransport::Status;
  Status status{};
  link::VhidHello hello;
  OpenResult result;
  result.transport = link::VhidTransport::Connect(path, &status, &hello);
  switch (status) {
    case Status::kOk:
      break;
    case Status::kUnreachable:
      result.error = path + ": cannot connect";
      break;
    case Status::kBadHello:
      result.error = path + ": no valid device hello";
      break;
    case Status::kNotOurs:
      result.error = path + ": not an Orbel device";
      break;
  }
  return result;
}

}  // namespace

std::vector<DeviceEntry> FindDevices() {
  std::vector<DeviceEntry> found;
  const std::string dir = BusDir();
  if (dir.empty()) return found;
  for (const auto& path : link::ListBusSockets(dir)) {
    found.push_back({std::string(kVhidScheme) + path, path});
  }
  return found;
}

bool DeviceExists(const std::string& uri) {
  std::error_code ec;
  if (uri.starts_with(kVhidScheme)) {
    return std::filesystem::is_socket(uri.substr(kVhidScheme.size()), ec);
  }
  return false;
}

OpenResult OpenDevice(const std::string& uri) {
  if (uri.starts_with(kVhidScheme)) return OpenVhid(uri.substr(kVhidScheme.size()));
  return {nullptr, uri + ": unknown device address (expected vhid:PATH)"};
}

OpenResult OpenFirstDevice() {
  OpenResult last{nullptr, "no device found"};
  for (const auto& entry : FindDevices()) {
    auto result = OpenDevice(entry.uri);
    if (result.transport) return result;
    last = std::move(result);
  }
  return last;
}

}  // namespace qz3::runtime

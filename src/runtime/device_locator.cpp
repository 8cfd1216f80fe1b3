#include "runtime/device_locator.h"

#include <cstdlib>
#include <filesystem>

#include "link/vhid.h"

namespace qz3::runtime {
namespace {

constexpr std::string_view kVhidScheme = "vhid:";
constexpr std::string_view kHidScheme = "hid:";
constexpr const char* kNoDevice = "no device found";
constexpr const char* kNotOurs = "not an Orbel device";

link::HidBackend* g_backend = nullptr;

link::HidBackend& Backend() {
  return g_backend ? *g_backend : link::SystemHidBackend();
}

std::string BusDir() {
  const char* dir = std::getenv(link::kVhidDirVariable);
  return dir ? dir : "";
}

OpenResult OpenVhid(const std::string& path) {
  using Status = link::VhidTransport::Status;
  Status status{};
  OpenResult result;
  result.transport = link::VhidTransport::Connect(path, &status);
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
      result.error = path + ": " + kNotOurs;
      break;
  }
  return result;
}

OpenResult FromHid(link::HidPort::OpenResult opened) {
  OpenResult result;
  result.transport = std::move(opened.port);
  result.error = std::move(opened.error);
  result.permission_denied = opened.permission_denied;
  return result;
}

bool IsOurs(const link::HidDeviceEntry& e) {
  return e.vendor_id == link::kVendorId && e.product_id == link::kProductId;
}

}  // namespace

void SetHidBackend(link::HidBackend* backend) {
  g_backend = backend;
}

std::vector<DeviceEntry> FindDevices() {
  std::vector<DeviceEntry> found;
  if (const std::string dir = BusDir(); !dir.empty()) {
    for (const auto& path : link::ListBusSockets(dir)) {
      found.push_back({std::string(kVhidScheme) + path, path});
    }
  }
  for (const auto& entry : Backend().Enumerate()) {
    if (IsOurs(entry)) found.push_back({std::string(kHidScheme) + entry.path, entry.path});
  }
  return found;
}

std::vector<DeviceStatus> ListDevices() {
  std::vector<DeviceStatus> list;
  for (auto& entry : FindDevices()) {
    auto opened = OpenDevice(entry.uri);
    if (!opened.transport && opened.error.ends_with(kNotOurs)) continue;
    list.push_back({std::move(entry), opened.transport != nullptr, std::move(opened.error)});
  }
  return list;
}

bool DeviceExists(const std::string& uri) {
  if (uri.starts_with(kVhidScheme)) {
    std::error_code ec;
    return std::filesystem::is_socket(uri.substr(kVhidScheme.size()), ec);
  }
  if (uri.starts_with(kHidScheme)) {
    const std::string path = uri.substr(kHidScheme.size());
    for (const auto& entry : Backend().Enumerate()) {
      if (entry.path == path) return true;
    }
  }
  return false;
}

OpenResult OpenDevice(const std::string& uri) {
  if (uri.starts_with(kVhidScheme)) return OpenVhid(uri.substr(kVhidScheme.size()));
  if (uri.starts_with(kHidScheme)) {
    return FromHid(link::HidPort::OpenPath(Backend(), uri.substr(kHidScheme.size())));
  }
  return {nullptr, uri + ": unknown device address (expected vhid:PATH or hid:PATH)"};
}

OpenResult OpenFirstDevice(const link::HidPort::TraceFn& trace) {
  OpenResult last{nullptr, kNoDevice};
  if (const std::string dir = BusDir(); !dir.empty()) {
    for (const auto& path : link::ListBusSockets(dir)) {
      auto result = OpenVhid(path);
      if (result.transport) return result;
      last = std::move(result);
    }
  }
  // A real device that opened, or one that is there but failed to open (for lack of rights,
  // most often), tells the user more than a bus socket that did not answer.
  auto hid = FromHid(link::HidPort::Open(Backend(), link::kVendorId, link::kProductId, trace));
  return hid.transport || hid.error != kNoDevice ? std::move(hid) : std::move(last);
}

}  // namespace qz3::runtime

/*
 * Turns device URIs into opened transports: "vhid:" URIs connect to a socket on the virtual bus,
 * and "hid:" URIs open a hidraw node through the HID backend. Every open goes through Locked,
 * which takes the device's per-user lock first and attaches it to the result only when the open
 * succeeds. FindDevices and ListDevices enumerate bus sockets, then USB entries. OpenFirstDevice
 * tries them in the same order and chooses which failure to report. The backend is the system one
 * unless SetHidBackend installed another, which must outlive its use.
 */
#include "runtime/device_locator.h"

#include <cstdlib>
#include <filesystem>

#include "link/vhid.h"

namespace qz3::runtime {
namespace {

constexpr std::string_view kVhidScheme = "vhid:";
constexpr std::string_view kHidScheme = "hid:";

link::HidBackend* g_backend = nullptr;

link::HidBackend& Backend() {
  return g_backend ? *g_backend : link::SystemHidBackend();
}

std::string BusDir() {
  // An unset variable gives an empty folder name, which callers take as no bus to search.
  const char* dir = std::getenv(link::kVhidDirVariable);
  return dir ? dir : "";
}

OpenResult OpenVhid(const std::string& path) {
  using Status = link::VhidTransport::Status;
  Status status{};
  auto transport = link::VhidTransport::Connect(path, &status);
  // Each connection failure maps to its own open error, with the socket path as context.
  switch (status) {
    case Status::kOk:
      break;
    case Status::kUnreachable:
      return Error(ErrorKind::kOpenUnreachable, 0, path);
    case Status::kBadHello:
      return Error(ErrorKind::kOpenBadHello, 0, path);
    case Status::kNotOurs:
      return Error(ErrorKind::kOpenNotOurs, 0, path);
  }
  return OpenedDevice{std::move(transport), nullptr};
}

OpenResult FromHid(link::HidPort::OpenResult opened) {
  if (!opened.ok()) return std::move(opened.error());
  return OpenedDevice{std::move(opened.value()), nullptr};
}

// Runs `open` under the lock of the device `uri`; a device whose lock another process holds is
// not touched. `what` names the device in the error.
template <class Open>
OpenResult Locked(const std::string& uri, const std::string& what, Open open) {
  // In use: the owner's program stays the context's last part (see ErrorKind::kOpenInUse).
  auto taken = DeviceLock::TryAcquire(LockNameFor(uri));
  // A failure to lock returns before `open` runs, so a device held elsewhere is never opened.
  if (!taken) return std::move(taken.error().Prefix(what));
  OpenResult result = open();
  // On failure the taken lock is dropped with `taken` on return; the process's lock ends once no
  // other DeviceLock shares it.
  if (result.ok()) result->lock = std::move(*taken);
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
    // Entries with other vendor or product ids are left out.
    if (IsOurs(entry)) found.push_back({std::string(kHidScheme) + entry.path, entry.path});
  }
  return found;
}

std::vector<DeviceStatus> ListDevices() {
  std::vector<DeviceStatus> list;
  for (auto& entry : FindDevices()) {
    auto opened = OpenDevice(entry.uri);
    // A socket that answered as a foreign device is omitted; every other failure is listed with
    // its error.
    if (!opened.ok() && opened.error().kind == ErrorKind::kOpenNotOurs) continue;
    // A device that opened is closed again when `opened` goes at the end of the iteration, which
    // also releases its lock.
    list.push_back({std::move(entry), opened.ok(), opened.ok() ? Error() : opened.error()});
  }
  return list;
}

bool DeviceExists(const std::string& uri) {
  if (uri.starts_with(kVhidScheme)) {
    std::error_code ec;
    // The error_code overload reports a missing or unreadable path as false instead of throwing.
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
  if (uri.starts_with(kVhidScheme)) {
    const std::string path = uri.substr(kVhidScheme.size());
    return Locked(uri, path, [&] { return OpenVhid(path); });
  }
  if (uri.starts_with(kHidScheme)) {
    const std::string path = uri.substr(kHidScheme.size());
    return Locked(uri, path, [&] { return FromHid(link::HidPort::OpenPath(Backend(), path)); });
  }
  return Error(ErrorKind::kOpenBadAddress, 0, uri);
}

OpenResult OpenFirstDevice(const link::HidPort::TraceFn& trace) {
  const auto in_use = [](const OpenResult& r) {
    return !r.ok() && r.error().kind == ErrorKind::kOpenInUse;
  };
  // Reported when no candidate was tried at all.
  OpenResult last = Error(ErrorKind::kOpenNoDevice);
  if (const std::string dir = BusDir(); !dir.empty()) {
    for (const auto& path : link::ListBusSockets(dir)) {
      auto result = Locked(std::string(kVhidScheme) + path, path, [&] { return OpenVhid(path); });
      if (result.ok()) return result;
      // Once a bus device is found in use, that error is kept; otherwise the latest failure
      // replaces it.
      if (!in_use(last)) last = std::move(result);
    }
  }
  // A real device that opened, or one that is there but failed to open (for lack of rights,
  // most often), tells the user more than a bus socket that did not answer; a device in use
  // tells the most.
  auto hid = Locked(std::string(kHidScheme), "the Orbel on USB", [&] {
    return FromHid(link::HidPort::Open(Backend(), link::kVendorId, link::kProductId, trace));
  });
  // Example: hid fails with kOpenNoDevice while last holds a bus socket's kOpenUnreachable, so
  // last is returned. Had hid failed for lack of rights, hid would be returned instead, unless
  // last were in use.
  if (hid.ok() || in_use(hid) || (hid.error().kind != ErrorKind::kOpenNoDevice && !in_use(last))) {
    return hid;
  }
  return last;
}

}  // namespace qz3::runtime

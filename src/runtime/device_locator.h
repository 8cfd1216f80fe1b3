// Finding and opening devices of ours by URI: "vhid:PATH" for a socket on the virtual device
// bus, "hid:PATH" for a hidraw node.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "link/hid_port.h"
#include "link/transport.h"
#include "protocol/error.h"
#include "runtime/device_lock.h"

namespace qz3::runtime {

struct DeviceEntry {
  std::string uri;  // "vhid:/path/to/dev.sock" or "hid:/dev/hidraw3"
  std::string path;
};

// Virtual bus devices first (the bus named by QZ3_VHID_DIR, in name order), then the real
// devices with our vendor and product ids in enumeration order. A bus device serves one host
// at a time, so it is not connected to here: a foreign one is recognised when it is opened.
std::vector<DeviceEntry> FindDevices();

struct DeviceStatus {
  DeviceEntry entry;
  bool openable = false;
  Error problem;  // why it cannot be opened
};
// Every device of ours with whether it can be opened now. Each is opened and closed again to
// find out; bus sockets that turn out to be foreign devices are left out.
std::vector<DeviceStatus> ListDevices();

// Whether the device named by `uri` is still there.
bool DeviceExists(const std::string& uri);

// An opened device and its lock, which is held while the transport is open and released after
// it is closed.
struct OpenedDevice {
  std::unique_ptr<link::Transport> transport;
  std::unique_ptr<DeviceLock> lock;
};
// The opened device, or why it could not be opened (the ErrorKind::kOpen... kinds). A device
// that another process owns (kOpenInUse) is not touched at all.
using OpenResult = Result<OpenedDevice>;
// Takes the device's lock, then opens it.
OpenResult OpenDevice(const std::string& uri);

// Opens the first device of ours that can be opened, each under its lock; devices another
// process owns are passed over. When none can be opened, the error says why, preferring a
// device in use, then a real device that would not open (most often for lack of rights), to
// no device at all. Bus devices are tried first, then the first real interface with our ids that
// opens; `trace` hears of each real interface that would not open.
OpenResult OpenFirstDevice(const link::HidPort::TraceFn& trace = {});

// Where real devices come from; tests put a fake here.
void SetHidBackend(link::HidBackend* backend);

}  // namespace qz3::runtime

// Finding and opening devices of ours by URI: "vhid:PATH" for a socket on the virtual device
// bus.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "link/transport.h"

namespace qz3::runtime {

struct DeviceEntry {
  std::string uri;  // "vhid:/path/to/dev.sock"
  std::string path;
};

// The devices on the bus named by QZ3_VHID_DIR, in name order. A bus device serves one host
// at a time, so it is not connected to here: a foreign one is recognised when it is opened.
std::vector<DeviceEntry> FindDevices();

// Whether the device named by `uri` is still there.
bool DeviceExists(const std::string& uri);

struct OpenResult {
  std::unique_ptr<link::Transport> transport;
  std::string error;  // why it could not be opened, when transport is null
};
OpenResult OpenDevice(const std::string& uri);

// Opens the first device of ours that can be opened; error says why none could.
OpenResult OpenFirstDevice();

}  // namespace qz3::runtime

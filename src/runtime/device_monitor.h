// Hot-plug: arrivals and removals of HID devices (from udev, the hidraw subsystem) and of
// devices on the virtual bus (".sock" files appearing in or leaving QZ3_VHID_DIR).
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "protocol/mfi.h"
#include "runtime/event_loop.h"

struct udev;
struct udev_monitor;

namespace qz3::runtime {

enum class DeviceChange { kArrival, kRemoval };

class DeviceMonitor {
 public:
  // Starts watching; `on_change` runs on the loop's thread. Without a running udev (a
  // container) real devices are not watched: the trace says so once and the bus is still
  // watched. udev runs when the file `udev_control` exists (empty: udev's control socket,
  // /run/udev/control).
  DeviceMonitor(EventLoop& loop, std::function<void(DeviceChange)> on_change,
                protocol::TraceSink* trace = nullptr, const std::string& udev_control = {});
  ~DeviceMonitor();
  DeviceMonitor(const DeviceMonitor&) = delete;
  DeviceMonitor& operator=(const DeviceMonitor&) = delete;

  // Whether real devices are watched: false without a running udev.
  bool watching_udev() const { return udev_fd_ >= 0; }
  bool watching_bus() const { return inotify_fd_ >= 0; }

 private:
  void Run();
  void ReadUdev();
  void ReadInotify();
  void Post(DeviceChange change);

  EventLoop& loop_;
  std::function<void(DeviceChange)> on_change_;
  // Changes are dropped once the monitor is being destroyed.
  std::shared_ptr<std::atomic<bool>> alive_ = std::make_shared<std::atomic<bool>>(true);
  ::udev* udev_ = nullptr;
  ::udev_monitor* monitor_ = nullptr;
  int udev_fd_ = -1;
  int inotify_fd_ = -1;
  int wake_fd_ = -1;
  std::thread thread_;
};

}  // namespace qz3::runtime

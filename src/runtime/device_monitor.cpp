/*
 * Watches for devices coming and going on a background thread and reports each as a DeviceChange
 * on the event loop. The constructor sets up as many as two sources, udev hidraw events and
 * inotify on the virtual bus folder, plus an eventfd. It starts the thread only when the eventfd
 * and at least one source exist. Run polls all three and posts each udev add/remove or .sock
 * creation/removal to the loop. The destructor clears alive_, signals the eventfd and joins before
 * closing anything.
 */
#include "runtime/device_monitor.h"

#include <libudev.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "link/vhid.h"

namespace qz3::runtime {
namespace {

// udevd creates this when it runs; without it no hot-plug events are ever sent.
constexpr const char* kUdevControl = "/run/udev/control";

}  // namespace

DeviceMonitor::DeviceMonitor(EventLoop& loop, std::function<void(DeviceChange)> on_change,
                             protocol::TraceSink* trace, const std::string& udev_control)
    : loop_(loop), on_change_(std::move(on_change)) {
  // An empty udev_control means the system's default path.
  const std::string control = udev_control.empty() ? kUdevControl : udev_control;
  // udev_fd_ is set only when every step of this chain succeeds; objects made before a failing
  // step are still released by the destructor.
  if (access(control.c_str(), F_OK) == 0 && (udev_ = udev_new()) != nullptr &&
      (monitor_ = udev_monitor_new_from_netlink(udev_, "udev")) != nullptr &&
      udev_monitor_filter_add_match_subsystem_devtype(monitor_, "hidraw", nullptr) == 0 &&
      udev_monitor_enable_receiving(monitor_) == 0) {
    udev_fd_ = udev_monitor_get_fd(monitor_);
  } else if (trace) {
    trace->Trace("udev is not running: USB devices plugged in later are not noticed\n");
  }

  // The bus folder is watched only when the variable names a non-empty path; a watch that cannot
  // be added turns inotify off again.
  if (const char* dir = std::getenv(link::kVhidDirVariable); dir && *dir) {
    inotify_fd_ = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    if (inotify_fd_ >= 0 &&
        inotify_add_watch(inotify_fd_, dir, IN_CREATE | IN_DELETE | IN_MOVED_TO | IN_MOVED_FROM) <
            0) {
      close(inotify_fd_);
      inotify_fd_ = -1;
    }
  }

  wake_fd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wake_fd_ >= 0 && (udev_fd_ >= 0 || inotify_fd_ >= 0)) {
    // Without a source there is nothing to wait for, and without the eventfd the thread could not
    // be stopped, so in either case no thread runs.
    thread_ = std::thread(&DeviceMonitor::Run, this);
  }
}

DeviceMonitor::~DeviceMonitor() {
  *alive_ = false;
  // Writing to the eventfd wakes poll so the thread can end; joining before the descriptors are
  // closed keeps the thread from polling closed ones.
  if (thread_.joinable()) {
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t ignored = write(wake_fd_, &one, sizeof one);
    thread_.join();
  }
  if (wake_fd_ >= 0) close(wake_fd_);
  if (inotify_fd_ >= 0) close(inotify_fd_);
  if (monitor_) udev_monitor_unref(monitor_);
  if (udev_) udev_unref(udev_);
}

void DeviceMonitor::Post(DeviceChange change) {
  // The alive flag is captured by value, so a change still queued after the monitor is destroyed
  // is dropped instead of calling on_change_ through a dead `this`.
  loop_.Post([alive = alive_, this, change] {
    if (*alive) on_change_(change);
  });
}

void DeviceMonitor::Run() {
  // poll ignores entries with a negative fd, so a missing udev or inotify source is simply never
  // ready.
  pollfd fds[3] = {{wake_fd_, POLLIN, 0}, {udev_fd_, POLLIN, 0}, {inotify_fd_, POLLIN, 0}};
  while (*alive_) {
    const int r = poll(fds, 3, -1);
    if (r < 0 && errno == EINTR) continue;
    // A poll error or a write to the eventfd ends the thread.
    if (r < 0 || (fds[0].revents & POLLIN)) return;
    if (fds[1].revents & POLLIN) ReadUdev();
    if (fds[2].revents & POLLIN) ReadInotify();
  }
}

void DeviceMonitor::ReadUdev() {
  // Drains every event waiting on the monitor; actions other than add and remove are ignored.
  while (udev_device* device = udev_monitor_receive_device(monitor_)) {
    const char* action = udev_device_get_action(device);
    const std::string_view what = action ? action : "";
    if (what == "add") Post(DeviceChange::kArrival);
    if (what == "remove") Post(DeviceChange::kRemoval);
    udev_device_unref(device);
  }
}

void DeviceMonitor::ReadInotify() {
  alignas(inotify_event) char buffer[4096];
  for (;;) {
    const ssize_t n = read(inotify_fd_, buffer, sizeof buffer);
    // The descriptor is non-blocking, so the read fails once the queue is drained and the loop
    // ends.
    if (n <= 0) return;
    for (ssize_t at = 0; at < n;) {
      const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
      // Each record is the fixed header plus len bytes of name, so the next record starts right
      // after them.
      at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      const std::string_view name = event->len ? event->name : "";
      // Only socket files count as bus devices.
      if (!name.ends_with(".sock")) continue;
      if (event->mask & (IN_CREATE | IN_MOVED_TO)) Post(DeviceChange::kArrival);
      if (event->mask & (IN_DELETE | IN_MOVED_FROM)) Post(DeviceChange::kRemoval);
    }
  }
}

}  // namespace qz3::runtime

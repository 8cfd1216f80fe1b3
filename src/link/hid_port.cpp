/*
 * Opens the device's hidraw node and moves reports through it. HidPort::Open walks the backend's
 * enumeration, keeps entries with the wanted vendor and product ids, and hands each to OpenEntry,
 * which opens the node and sizes the reports from the parsed report descriptor, falling back to
 * kDefaultReportLength. The system backend uses hidapi only to enumerate; its Open checks the node
 * with HIDIOCGRAWINFO and wraps it in a NodeHandle whose reads poll the node together with an
 * eventfd, so Interrupt wakes a blocked reader. HidPort::Read prepends the report-id byte that
 * unnumbered reports lack.
 */
#include "link/hid_port.h"

#include <fcntl.h>
#include <hidapi/hidapi.h>
#include <linux/hidraw.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>

#include "link/hid_descriptor.h"
#include "link/wake_poll.h"

namespace qz3::link {
namespace {

HidPort::OpenResult OpenEntry(HidBackend& backend, const std::string& path) {
  int error = 0;
  auto handle = backend.Open(path, &error);
  if (!handle) {
    // EACCES and EPERM become kOpenNotPermitted, which HidPort::Open keeps in preference to other
    // errors.
    const bool denied = error == EACCES || error == EPERM;
    return Error(denied ? ErrorKind::kOpenNotPermitted : ErrorKind::kOpenFailed, error, path);
  }
  ReportLengths lengths{kDefaultReportLength, kDefaultReportLength};
  if (const auto descriptor = backend.ReportDescriptor(path)) {
    if (const auto parsed = ParseReportLengths(*descriptor)) {
      // Each direction keeps the default unless the descriptor gives at least 2 bytes, room for
      // the id byte plus data.
      if (parsed->input >= 2) lengths.input = parsed->input;
      if (parsed->output >= 2) lengths.output = parsed->output;
    }
  }
  return std::make_unique<HidPort>(std::move(handle), lengths.input, lengths.output);
}

class NodeHandle final : public HidHandle {
 public:
  NodeHandle(int fd, int wake_fd) : fd_(fd), wake_fd_(wake_fd) {}
  ~NodeHandle() override {
    close(fd_);
    close(wake_fd_);
  }
  NodeHandle(const NodeHandle&) = delete;
  NodeHandle& operator=(const NodeHandle&) = delete;

  int Read(std::span<uint8_t> data, int timeout_ms) override {
    // Zero (time-out) and negative results from the wait are passed on unchanged.
    const int events = WaitForInput(fd_, wake_fd_, timeout_ms);
    if (events <= 0) return events;
    // hidraw reports an unplugged device as POLLHUP | POLLERR and then fails every read; a
    // report still queued before it is read first.
    if (!(events & POLLIN)) return -1;
    for (;;) {
      const ssize_t n = read(fd_, data.data(), data.size());
      if (n < 0 && errno == EINTR) continue;
      // The node is non-blocking, so a read finding nothing counts as a time-out, not as a lost
      // device.
      if (n < 0 && errno == EAGAIN) return 0;
      // A read of zero bytes is treated like an error: the device is gone.
      return n <= 0 ? -1 : static_cast<int>(n);
    }
  }

  int Write(std::span<const uint8_t> report) override {
    for (;;) {
      const ssize_t n = write(fd_, report.data(), report.size());
      if (n < 0 && errno == EINTR) continue;
      return n < 0 ? -1 : static_cast<int>(n);
    }
  }

  void Interrupt() override { Wake(wake_fd_); }
  bool interruptible() const override { return true; }

 private:
  int fd_;
  int wake_fd_;  // eventfd that Interrupt signals
};

class SystemBackend final : public HidBackend {
 public:
  // hidapi keeps allocations (its last error text among them) until hid_exit; the backend
  // lives until the program ends, so that is when they go.
  ~SystemBackend() override {
    if (initialized_) hid_exit();
  }

  std::vector<HidDeviceEntry> Enumerate() override {
    Init();
    std::vector<HidDeviceEntry> entries;
    hid_device_info* list = hid_enumerate(0, 0);
    for (const hid_device_info* d = list; d; d = d->next) {
      // A null path becomes an empty string rather than being dropped, so positions still follow
      // hidapi's enumeration order.
      entries.push_back({d->path ? d->path : "", d->vendor_id, d->product_id, d->interface_number});
    }
    hid_free_enumeration(list);
    return entries;
  }

  std::unique_ptr<HidHandle> Open(const std::string& path, int* error) override {
    // O_NONBLOCK means read() never blocks, so only the poll in Read waits; O_CLOEXEC keeps the
    // node out of child processes.
    const int fd = open(path.c_str(), O_RDWR | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
      *error = errno;
      return nullptr;
    }
    // Only a hidraw node answers this; anything else (a file, /dev/zero) is no device.
    hidraw_devinfo info{};
    if (ioctl(fd, HIDIOCGRAWINFO, &info) < 0) {
      *error = errno;
      close(fd);
      return nullptr;
    }
    // MakeNodeHandle closes fd itself when it fails, so only errno is taken here.
    auto handle = MakeNodeHandle(fd);
    if (!handle) *error = errno;
    return handle;
  }

  std::optional<std::vector<uint8_t>> ReportDescriptor(const std::string& path) override {
    const auto slash = path.rfind('/');
    // Only the last path component names the sysfs directory: "/dev/hidraw3" gives "hidraw3".
    const std::string node = slash == std::string::npos ? path : path.substr(slash + 1);
    std::ifstream in("/sys/class/hidraw/" + node + "/device/report_descriptor", std::ios::binary);
    if (!in) return std::nullopt;
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
  }

 private:
  void Init() {
    // call_once runs hid_init once even with concurrent Enumerate calls; a failed init leaves the
    // flag false, so the destructor skips hid_exit.
    std::call_once(once_, [this] { initialized_ = hid_init() == 0; });
  }

  std::once_flag once_;
  std::atomic<bool> initialized_{false};
};

}  // namespace

std::unique_ptr<HidHandle> MakeNodeHandle(int fd) {
  const int wake_fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wake_fd < 0) {
    close(fd);
    return nullptr;
  }
  return std::make_unique<NodeHandle>(fd, wake_fd);
}

HidBackend& SystemHidBackend() {
  // A function-local static, built on first use and destroyed at program exit.
  static SystemBackend backend;
  return backend;
}

HidPort::OpenResult HidPort::Open(HidBackend& backend, uint16_t vendor_id, uint16_t product_id,
                                  const TraceFn& trace) {
  // Stays kOpenNoDevice when no enumerated entry matches the ids.
  Error last(ErrorKind::kOpenNoDevice);
  int index = 0;
  for (const auto& entry : backend.Enumerate()) {
    // Counts every entry, matching or not, so the traced number is the position in the whole
    // enumeration.
    const int this_index = index++;
    if (entry.vendor_id != vendor_id || entry.product_id != product_id) continue;
    auto result = OpenEntry(backend, entry.path);
    if (result.ok()) return result;
    if (trace) {
      char line[96];
      std::snprintf(line, sizeof line, "Could not open HID #%d, Errorcode = %d\n", this_index,
                    result.error().number);
      trace(line);
    }
    // A permission problem is the one worth telling the user about.
    if (last.kind != ErrorKind::kOpenNotPermitted) last = std::move(result.error());
  }
  return last;
}

HidPort::OpenResult HidPort::OpenPath(HidBackend& backend, const std::string& path) {
  return OpenEntry(backend, path);
}

HidPort::HidPort(std::unique_ptr<HidHandle> handle, uint16_t input_length, uint16_t output_length)
    : handle_(std::move(handle)), input_length_(input_length), output_length_(output_length) {}

int HidPort::Read(std::span<uint8_t> buffer, int timeout_ms) {
  if (buffer.size() < 2) return -1;
  // The device's reports are unnumbered: hidraw hands over the data without the id byte.
  int slice = timeout_ms;
  // A handle that cannot be interrupted waits one slice at most: a 200 ms time-out becomes 50, and
  // -1 (no limit) also becomes 50.
  if (!handle_->interruptible()) {
    slice = timeout_ms < 0 ? kHidReadSliceMs : std::min(timeout_ms, kHidReadSliceMs);
  }
  // Data goes in from byte 1 and byte 0 is zeroed afterwards, so a 64-byte report comes back as 65
  // bytes.
  const int n = handle_->Read(buffer.subspan(1), slice);
  if (n <= 0) return n;
  buffer[0] = 0x00;
  return n + 1;
}

bool HidPort::Write(std::span<const uint8_t> report) {
  // A short write counts as a failure.
  return handle_->Write(report) == static_cast<int>(report.size());
}

}  // namespace qz3::link

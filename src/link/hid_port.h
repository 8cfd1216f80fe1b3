// The real device: a USB HID interface, found through hidapi and read and written on its hidraw
// node.
//
// hidapi enumerates; the node itself is opened, read and written directly, because hidapi's
// read cannot be interrupted: a reader built on it has to wake every few milliseconds to look
// at its running flag, all day long. Reading with poll() on the node and on an eventfd that
// stopping signals lets the reader sleep until a report comes.
//
// These calls sit behind HidBackend so that everything above them (the vendor and product
// filter, report framing, the permission diagnosis) is tested without hardware.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "link/transport.h"
#include "protocol/error.h"

namespace qz3::link {

struct HidDeviceEntry {
  std::string path;  // "/dev/hidrawN"
  uint16_t vendor_id = 0;
  uint16_t product_id = 0;
  int interface_number = -1;
};

class HidHandle {
 public:
  virtual ~HidHandle() = default;
  // One input report's data (without a report-id byte for unnumbered reports): its length,
  // 0 on time-out, -1 when the device is gone.
  virtual int Read(std::span<uint8_t> data, int timeout_ms) = 0;
  // One whole output report, report id first: bytes written or -1.
  virtual int Write(std::span<const uint8_t> report) = 0;
  // Makes a Read waiting in another thread return 0 at once, from any thread. Handles that
  // cannot do this return false from interruptible(); their reads then wait one slice at most.
  virtual void Interrupt() {}
  virtual bool interruptible() const { return false; }
};

// A hidraw node (or anything that reads and writes whole reports on one descriptor), read
// with poll() on it and on an eventfd. Takes ownership of `fd`; nullptr when no eventfd can
// be made.
std::unique_ptr<HidHandle> MakeNodeHandle(int fd);

class HidBackend {
 public:
  virtual ~HidBackend() = default;
  // Every HID interface present, in enumeration order.
  virtual std::vector<HidDeviceEntry> Enumerate() = 0;
  // nullptr on failure, with the errno value in *error (EACCES when the node is not ours to
  // open).
  virtual std::unique_ptr<HidHandle> Open(const std::string& path, int* error) = 0;
  virtual std::optional<std::vector<uint8_t>> ReportDescriptor(const std::string& path) = 0;
};

// hidapi (hidraw backend) and the report descriptors in sysfs.
HidBackend& SystemHidBackend();

// Report lengths used when the descriptor cannot be read.
inline constexpr uint16_t kDefaultReportLength = 65;
// How long one read of a handle that cannot be interrupted waits before the reader looks at its
// running flag again. It bounds how long stopping such a reader can take.
inline constexpr int kHidReadSliceMs = 50;

class HidPort final : public Transport {
 public:
  // The open port, or why none opened: ErrorKind::kOpenNoDevice, kOpenNotPermitted or
  // kOpenFailed (number: errno), with the node's path as context.
  using OpenResult = Result<std::unique_ptr<HidPort>>;
  using TraceFn = std::function<void(std::string_view)>;

  // The first interface with our vendor and product ids, in enumeration order, that opens.
  // When none opens, the error of one that is there but may not be opened comes first.
  static OpenResult Open(HidBackend& backend, uint16_t vendor_id, uint16_t product_id,
                         const TraceFn& trace = {});
  // One hidraw node by path.
  static OpenResult OpenPath(HidBackend& backend, const std::string& path);

  HidPort(std::unique_ptr<HidHandle> handle, uint16_t input_length, uint16_t output_length);

  size_t input_report_length() const override { return input_length_; }
  size_t output_report_length() const override { return output_length_; }
  int Read(std::span<uint8_t> buffer, int timeout_ms) override;
  bool Write(std::span<const uint8_t> report) override;
  void Interrupt() override { handle_->Interrupt(); }

 private:
  std::unique_ptr<HidHandle> handle_;
  uint16_t input_length_;
  uint16_t output_length_;
};

}  // namespace qz3::link

// The virtual device bus: devices that are not USB hardware but speak the same reports.
//
// A bus is a directory (named by QZ3_VHID_DIR). Each device on it is a listening UNIX socket of
// type SOCK_SEQPACKET whose name ends in ".sock". When the host connects, the device sends one
// 13-byte hello: "VHID", version 1, vendor id, product id, input report length, output report
// length (u16 little-endian each; both lengths include the report-id byte). After it, every
// datagram from the device is one input report of exactly the input report length, and every
// datagram from the host one output report of exactly the output report length.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "link/transport.h"

namespace qz3::link {

inline constexpr size_t kVhidHelloLength = 13;
inline constexpr uint8_t kVhidVersion = 1;
// Longest report either side accepts; anything longer is not a device of this kind.
inline constexpr size_t kMaxReportLength = 4097;
inline constexpr const char* kVhidDirVariable = "QZ3_VHID_DIR";

struct VhidHello {
  uint16_t vendor_id = kVendorId;
  uint16_t product_id = kProductId;
  uint16_t input_report_length = 65;
  uint16_t output_report_length = 65;
};

std::array<uint8_t, kVhidHelloLength> EncodeHello(const VhidHello& hello);
// nullopt unless the datagram is a well-formed version-1 hello with report lengths of 2 to
// kMaxReportLength bytes.
std::optional<VhidHello> DecodeHello(std::span<const uint8_t> datagram);

// The ".sock" files of a bus directory, sorted by name.
std::vector<std::string> ListBusSockets(const std::string& dir);

class VhidTransport final : public Transport {
 public:
  enum class Status { kOk, kUnreachable, kBadHello, kNotOurs };
  // Connects and reads the hello. The hello is returned for every status but kUnreachable.
  static std::unique_ptr<VhidTransport> Connect(const std::string& path, Status* status,
                                                VhidHello* hello = nullptr);
  ~VhidTransport() override;

  size_t input_report_length() const override { return hello_.input_report_length; }
  size_t output_report_length() const override { return hello_.output_report_length; }
  int Read(std::span<uint8_t> buffer, int timeout_ms) override;
  bool Write(std::span<const uint8_t> report) override;
  void Interrupt() override;

 private:
  VhidTransport(int fd, int wake_fd, const VhidHello& hello);
  int fd_;
  int wake_fd_;  // eventfd that Interrupt signals
  VhidHello hello_;
};

}  // namespace qz3::link

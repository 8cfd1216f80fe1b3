// One open connection to a device: whole input and output reports, report id first.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace qz3::link {

inline constexpr uint16_t kVendorId = 0x0416;
inline constexpr uint16_t kProductId = 0x1292;

class Transport {
 public:
  virtual ~Transport() = default;
  // Report lengths as the device declares them, the report-id byte included.
  virtual size_t input_report_length() const = 0;
  virtual size_t output_report_length() const = 0;
  // Waits up to timeout_ms (-1: without limit) for one input report. Returns its length, 0 when
  // the wait ended without one (time-out or Interrupt), -1 once the connection has ended.
  virtual int Read(std::span<uint8_t> buffer, int timeout_ms) = 0;
  // Writes one whole output report; false when it could not be written in time.
  virtual bool Write(std::span<const uint8_t> report) = 0;
  // Makes a Read waiting in another thread return at once. Safe from any thread.
  virtual void Interrupt() = 0;
};

}  // namespace qz3::link

// The first datagram of a virtual bus socket, as the host reads it before it trusts the device.
// A hello that is accepted must encode back to the very same bytes, with sane report lengths.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>

#include "link/vhid.h"

using namespace qz3::link;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto hello = DecodeHello(std::span(data, size));
  if (!hello) return 0;
  if (size != kVhidHelloLength) std::abort();
  if (hello->input_report_length < 2 || hello->input_report_length > kMaxReportLength ||
      hello->output_report_length < 2 || hello->output_report_length > kMaxReportLength) {
    std::abort();
  }
  const auto again = EncodeHello(*hello);
  if (std::memcmp(again.data(), data, size) != 0) std::abort();
  return 0;
}

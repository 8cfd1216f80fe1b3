// The holder line of a device's lock file ("PROGRAM PID"), written by whoever holds the device
// and read by a second opener to say who has it. Any file content gives an in-use error whose
// pid is a real process id or 0.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "runtime/device_lock.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string line(reinterpret_cast<const char*>(data), size);
  const qz3::Error e = qz3::runtime::InUseBy(line);
  if (e.kind != qz3::ErrorKind::kOpenInUse || e.number < 0) std::abort();
  if ((e.number == 0) != e.context.empty()) std::abort();
  if (e.context.find_first_of(" \t\n") != std::string::npos) std::abort();
  return 0;
}

// Writing a firmware image into the device, with the progress on stderr: shared by flash and
// update install.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "device_session.h"

namespace qz3::ctl {

// A progress bar with percent on a terminal, plain lines ("writing 44%") elsewhere.
class Progress {
 public:
  Progress();
  void Show(int percent, const char* what = "writing");
  void Done();

 private:
  bool terminal_;
  int last_ = -1;
};

// "firmware written (SIZE bytes, checksum CHECKSUM)" on stderr: the end of a confirmed write.
void ReportWritten(size_t size, const std::string& checksum_text);

// Waits until the device is ready, writes `image` (1 to 98,304 bytes; update area 0) through
// the session core and waits for the device's confirmation. kExitOk when confirmed;
// kExitFirmwareFailed when the device refused or did not confirm; the run's status when it
// timed out or was interrupted; kExitUsage when the core refused the length.
int RunFlash(CoreRun& run, std::span<const uint8_t> image);

}  // namespace qz3::ctl

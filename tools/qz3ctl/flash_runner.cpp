#include "flash_runner.h"

#include <unistd.h>

#include <cstdio>
#include <iostream>

#include "protocol/firmware_checksum.h"
#include "protocol/mfi.h"

namespace qz3::ctl {

Progress::Progress() : terminal_(isatty(STDERR_FILENO)) {}

void Progress::Show(int percent, const char* what) {
  if (percent == last_ && !terminal_) return;
  last_ = percent;
  if (!terminal_) {
    std::fprintf(stderr, "%s %d%%\n", what, percent);
    return;
  }
  constexpr int kWidth = 40;
  const int filled = percent * kWidth / 100;
  std::fprintf(stderr, "\r%-8s [%.*s%*s] %3d%%", what, filled,
               "########################################", kWidth - filled, "", percent);
  std::fflush(stderr);
}

void Progress::Done() {
  if (terminal_ && last_ >= 0) std::fputc('\n', stderr);
}

void ReportWritten(size_t size, const std::string& checksum_text) {
  std::cerr << "firmware written (" << size << " bytes, checksum " << checksum_text << ")\n";
}

int RunFlash(DeviceSession& session, std::span<const uint8_t> image) {
  if (const int rc = session.WaitReady()) return rc;
  auto& engine = session.engine();
  session.set_messages_fatal(false);
  Progress progress;
  bool confirmed = false;
  bool transferred = false;
  // The handler sees this function's locals: it must not outlive them.
  struct ClearHandler {
    DeviceSession& session;
    ~ClearHandler() { session.on_notify = nullptr; }
  } clear_handler{session};
  session.on_notify = [&](int code, int value) {
    if (code != protocol::kNotifyOutput) return;
    session.Touch();  // --timeout limits the device's silence, not the whole write
    if (value == protocol::kOutputProgress) progress.Show(engine.progress());
    if (value == protocol::kOutputTransferDone) {
      transferred = true;
      progress.Show(100);
    }
    confirmed |= value == protocol::kOutputWriteConfirmed;
  };
  const uint32_t checksum = protocol::FirmwareChecksum(image);
  if (!engine.StartFirmwareUpdate(image, checksum, 0)) return kExitUsage;
  // The procedure ends when the engine is idle again: confirmed, refused, or not confirmed.
  const int rc = session.Wait([&] {
    return confirmed || session.message_seen() || engine.state() == protocol::kStateIdle;
  });
  progress.Done();
  if (confirmed) {
    ReportWritten(image.size(), protocol::FirmwareChecksumText(checksum));
    return kExitOk;
  }
  if (rc == kExitFailure) {
    std::cerr << "qz3ctl: interrupted; the device keeps its old firmware until a write is "
                 "confirmed\n";
  }
  if (rc != kExitOk) return rc;
  if (!session.message_seen()) {
    std::cerr << (transferred ? "qz3ctl: the device did not confirm the new firmware\n"
                              : "qz3ctl: the firmware write ended early\n");
  }
  return kExitFirmwareFailed;
}

}  // namespace qz3::ctl

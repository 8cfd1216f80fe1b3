/*
 * Writes a firmware image through a CoreRun and shows how far the write has got. RunFlash waits
 * for the device to be ready and stops device messages from ending the wait. It then attaches a
 * FlashWatch, whose progress callback pushes the run's deadline and feeds a Progress bar. The
 * core's answer ends the wait and decides the exit status. Progress redraws one overwritten bar on
 * a terminal, and elsewhere prints one line per change of percent.
 */
#include "flash_runner.h"

#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <optional>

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
  // filled scales percent to the 40 columns: 44% gives 44*40/100 = 17 hashes followed by 23
  // spaces.
  const int filled = percent * kWidth / 100;
  std::fprintf(stderr, "\r%-8s [%.*s%*s] %3d%%", what, filled,
               "########################################", kWidth - filled, "", percent);
  std::fflush(stderr);
}

void Progress::Done() {
  // A newline is needed only to close a bar that was drawn; plain lines already end in one.
  if (terminal_ && last_ >= 0) std::fputc('\n', stderr);
}

void ReportWritten(size_t size, const std::string& checksum_text) {
  std::cerr << "firmware written (" << size << " bytes, checksum " << checksum_text << ")\n";
}

namespace {

// The write's progress on stderr; any word from the device starts the silence allowed anew.
class FlashWatch final : public session::SessionObserver {
 public:
  explicit FlashWatch(CoreRun& run) : run_(run) { run_.core().AddObserver(this); }
  ~FlashWatch() override { run_.core().RemoveObserver(this); }
  FlashWatch(const FlashWatch&) = delete;
  FlashWatch& operator=(const FlashWatch&) = delete;

  void OnWriteProgress(int percent, session::WriteStage stage) override {
    run_.Touch();  // --timeout limits the device's silence, not the whole write
    // At this stage the bar shows 100%, and transferred records that any later failure came while
    // awaiting the device's confirmation.
    if (stage == session::WriteStage::kWaitingForWrite) {
      transferred = true;
      percent = 100;
    }
    progress.Show(percent);
  }

  Progress progress;
  bool transferred = false;

 private:
  CoreRun& run_;
};

}  // namespace

int RunFlash(CoreRun& run, std::span<const uint8_t> image) {
  if (const int rc = run.WaitReady()) return rc;
  // Messages during the write are still printed but must not end the wait, because the core's
  // answer decides the outcome.
  run.set_messages_fatal(false);
  FlashWatch watch(run);
  std::optional<session::Answer> answer;
  run.core().WriteFirmware(image, session::Origin::kCommandLine,
                           [&answer](const session::Answer& a) { answer = a; });
  // The write ends confirmed, refused, or not confirmed; the core answers at its end.
  const int rc = run.Wait([&] { return answer.has_value(); });
  watch.progress.Done();
  if (answer && answer->ok()) {
    ReportWritten(image.size(), protocol::FirmwareChecksumText(protocol::FirmwareChecksum(image)));
    return kExitOk;
  }
  // kExitFailure from Wait means a Quit, for example from QuitOnSignals.
  if (rc == kExitFailure) {
    std::cerr << "qz3ctl: interrupted; the device keeps its old firmware until a write is "
                 "confirmed\n";
  }
  if (rc != kExitOk) return rc;
  // From here rc is kExitOk, so answer holds a value.
  if (answer->status == session::Status::kInvalidArgs) return kExitUsage;
  if (answer->status != session::Status::kWriteFailed) return ExitStatus(*answer);
  // A device message was already printed as the explanation, so no second one is added.
  if (!run.message_seen()) {
    std::cerr << (watch.transferred ? "qz3ctl: the device did not confirm the new firmware\n"
                                    : "qz3ctl: the firmware write ended early\n");
  }
  return kExitFirmwareFailed;
}

}  // namespace qz3::ctl

#include "runtime/engine_host.h"

#include <algorithm>

namespace qz3::runtime {

using protocol::kNotifyOutput;

std::vector<uint8_t> BuildOutputReport(std::span<const uint8_t> packet, size_t report_length) {
  if (report_length == 0 || packet.size() > report_length - 1) return {};
  std::vector<uint8_t> report(report_length, 0);
  std::copy(packet.begin(), packet.end(), report.begin() + 1);
  return report;
}

EngineHost::EngineHost(protocol::mfi& engine, EngineTimer& timer) : engine_(engine), timer_(timer) {
  engine_.SetListener(this);
}

void EngineHost::Attach(ReportWriter* writer, size_t output_report_length) {
  writer_ = writer;
  output_report_length_ = output_report_length;
}

void EngineHost::Reset() {
  engine_.ResetEngine();
  timer_.StopTimer();
}

void EngineHost::StopTimerWhenIdle() {
  if (engine_.state() == protocol::kStateIdle) timer_.StopTimer();
}

void EngineHost::Start(int connect_origin) {
  engine_.set_connect_origin(connect_origin);
  engine_.ResetEngine();
  engine_.StartLink();
  timer_.RestartTimer(kEngineTickMs);
  if (trace_) trace_->Trace("in\n");
}

void EngineHost::Write() {
  const auto& pending = engine_.pending();
  if (pending.length == 0 || !writer_) return;
  const auto report = BuildOutputReport(pending.packet(), output_report_length_);
  if (report.empty()) return;
  writer_->WriteOutputReport(report);
  ++reports_written_;
}

void EngineHost::OnReport(std::span<const uint8_t> report) {
  engine_.AcceptReport(report);
  Write();
  engine_.pending().length = 0;
  StopTimerWhenIdle();
}

void EngineHost::OnTick() {
  engine_.Step();
  // In the firmware data state the step announces progress instead of asking for the write,
  // so the block is written here; the length stays as it is.
  Write();
  StopTimerWhenIdle();
}

void EngineHost::OnEngineNotify(int code, int value) {
  if (code == kNotifyOutput) {
    switch (value) {
      case protocol::kOutputWrite:
        Write();
        engine_.pending().length = 0;
        // A step in the idle state sends nothing and waits for nothing: no tick is needed.
        if (engine_.state() == protocol::kStateIdle) {
          timer_.StopTimer();
        } else {
          timer_.RestartTimer(kEngineTickMs);
        }
        break;
      case protocol::kOutputProgress:
        timer_.RestartTimer(kEngineTickMs);
        break;
      case protocol::kOutputTransferDone:
        // The device takes a while to write its flash; the write notification that follows at
        // once brings the period back to one second.
        timer_.RestartTimer(kTransferDoneTickMs);
        break;
      default:
        break;
    }
  }
  if (observer_) observer_->OnEngineNotify(code, value);
}

void EngineHost::OnEngineError(const Error& error) {
  if (observer_) observer_->OnEngineError(error);
}

void EngineHost::OnCommandEnded(uint8_t state, bool acknowledged) {
  if (observer_) observer_->OnCommandEnded(state, acknowledged);
}

void EngineHost::OnFlashEnded(bool confirmed) {
  if (observer_) observer_->OnFlashEnded(confirmed);
}

}  // namespace qz3::runtime

// The rules by which the engine's packets reach the device, shared by the window and the
// command line: when PendingOutput is written, how output reports are framed, and the
// one-second engine timer.
//
// The timer runs only while the engine waits for an answer: a step in any state but idle wrote
// a packet that the device has not yet acknowledged or answered, and the tick re-sends it one
// second after the latest step. In the idle state a step sends nothing, so the timer is stopped
// there and the program sleeps until a report, a request or a device change comes.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "protocol/mfi.h"

namespace qz3::runtime {

inline constexpr int kEngineTickMs = 1000;
inline constexpr int kTransferDoneTickMs = 3000;

class EngineTimer {
 public:
  virtual ~EngineTimer() = default;
  // (Re)starts the engine timer: the next tick comes `ms` from now, then one every `ms`.
  virtual void RestartTimer(int ms) = 0;
  virtual void StopTimer() = 0;
};

class ReportWriter {
 public:
  virtual ~ReportWriter() = default;
  // One whole output report, report id first.
  virtual void WriteOutputReport(std::span<const uint8_t> report) = 0;
};

// The output report for a packet: 0x00, the packet, zeros up to the report length. Empty when
// the packet does not fit in one report.
std::vector<uint8_t> BuildOutputReport(std::span<const uint8_t> packet, size_t report_length);

class EngineHost final : public protocol::EngineListener {
 public:
  EngineHost(protocol::mfi& engine, EngineTimer& timer);

  // Where packets go; nullptr while no device is open.
  void Attach(ReportWriter* writer, size_t output_report_length);
  // Receives every notification and message after the write rules have been applied.
  void set_observer(protocol::EngineListener* observer) { observer_ = observer; }
  protocol::EngineListener* observer() const { return observer_; }
  void set_trace(protocol::TraceSink* trace) { trace_ = trace; }

  // A device was opened: reset the engine and start the link from the detect sequence.
  void Start(int connect_origin);
  // The device is gone: reset the engine; nothing waits for an answer any more.
  void Reset();
  // One input report, without its report-id byte.
  void OnReport(std::span<const uint8_t> report);
  // The engine timer fired.
  void OnTick();

  void OnEngineNotify(int code, int value) override;
  void OnEngineError(const Error& error) override;
  void OnCommandEnded(uint8_t state, bool acknowledged) override;
  void OnFlashEnded(bool confirmed) override;

  // Output reports written so far (a round-trip count for benchmarks).
  uint64_t reports_written() const { return reports_written_; }

 private:
  void Write();
  void StopTimerWhenIdle();

  protocol::mfi& engine_;
  EngineTimer& timer_;
  ReportWriter* writer_ = nullptr;
  size_t output_report_length_ = 0;
  protocol::EngineListener* observer_ = nullptr;
  protocol::TraceSink* trace_ = nullptr;
  uint64_t reports_written_ = 0;
};

}  // namespace qz3::runtime

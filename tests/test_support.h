// Shared fixtures: an engine with a recording listener, and packet and report builders.
#pragma once

#include <algorithm>
#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "link/link_codec.h"
#include "protocol/mfi.h"
#include "runtime/engine_host.h"
#include "text/error_text.h"

namespace qz3::test {

using Bytes = std::vector<uint8_t>;

inline Bytes Concat(std::initializer_list<std::span<const uint8_t>> parts) {
  size_t total = 0;
  for (auto p : parts) total += p.size();
  Bytes out(total);
  auto at = out.begin();
  for (auto p : parts) at = std::copy(p.begin(), p.end(), at);
  return out;
}

// A packet from the device on the accessory data session, carrying an application payload.
inline Bytes DevicePayloadPacket(std::span<const uint8_t> app, uint8_t seq = 7, uint8_t ack = 1,
                                 uint8_t control = link::kControlAck) {
  const Bytes session = {0x00, 0x01};
  return link::BuildPacket(control, seq, ack, link::kSessionAccessory, Concat({session, app}));
}

inline Bytes BareAck(uint8_t seq, uint8_t ack, uint8_t session = link::kSessionLink) {
  return link::BuildPacket(link::kControlAck, seq, ack, session, {});
}

// The packet padded with zeros to a report of L bytes (no report-id byte).
inline Bytes Report(std::span<const uint8_t> packet, size_t L = 64) {
  Bytes r(packet.begin(), packet.end());
  r.resize(std::max(L, r.size()), 0);
  return r;
}

struct Event {
  int code;
  int value;
  bool operator==(const Event&) const = default;
};

class RecordingListener : public protocol::EngineListener, public protocol::TraceSink {
 public:
  void OnEngineNotify(int code, int value) override { events.push_back({code, value}); }
  // The texts the window would show, so that tests read what the user reads.
  void OnEngineError(const Error& error) override {
    messages.emplace_back(text::ErrorText(error), text::ErrorTitle(error));
  }
  void OnCommandEnded(uint8_t state, bool acknowledged) override {
    commands.emplace_back(state, acknowledged);
  }
  void OnFlashEnded(bool confirmed) override { flashes.push_back(confirmed); }
  void Trace(std::string_view text) override { trace += text; }
  int Count(int code, int value) const {
    int n = 0;
    for (const auto& e : events) n += e.code == code && e.value == value;
    return n;
  }

  std::vector<Event> events;
  std::vector<std::pair<std::string, std::string>> messages;
  // Each command's end (its state, acknowledged) and each firmware write's end (confirmed).
  std::vector<std::pair<uint8_t, bool>> commands;
  std::vector<bool> flashes;
  std::string trace;
};

// An engine whose packets are collected as the window would write them (through the same
// write rules), with a timer that the test fires by hand.
class EngineBench : public runtime::ReportWriter, public runtime::EngineTimer {
 public:
  explicit EngineBench(size_t output_report_length = 65) {
    host.Attach(this, output_report_length);
    host.set_observer(&listener);
    host.set_trace(&listener);
    engine.SetTraceSink(&listener);
  }

  void WriteOutputReport(std::span<const uint8_t> report) override {
    written.emplace_back(report.begin(), report.end());
  }
  void RestartTimer(int ms) override { timer_ms = ms; }
  void StopTimer() override { timer_ms = 0; }

  // The packet inside the last written report: the bytes after the report id, cut to the
  // packet's own length (or to 8 bytes for the raw detect sequence).
  Bytes LastPacket() const { return PacketOf(written.back()); }
  static Bytes PacketOf(const Bytes& report) {
    if (report.size() > 3 && report[1] == 0xFF && report[2] == 0x5A) {
      const size_t n = std::min<size_t>(report[3] << 8 | report[4], report.size() - 1);
      return Bytes(report.begin() + 1, report.begin() + 1 + static_cast<long>(n));
    }
    return Bytes(report.begin() + 1, report.begin() + 9);
  }
  // Application payload (opcode first) of an accessory data packet the host wrote.
  static Bytes AppPayloadOf(const Bytes& report) {
    const Bytes p = PacketOf(report);
    if (p.size() <= 12 || p[7] != link::kSessionAccessory) return {};
    return Bytes(p.begin() + 11, p.end() - 1);
  }

  void Feed(std::span<const uint8_t> packet, size_t L = 64) { host.OnReport(Report(packet, L)); }

  protocol::mfi engine;
  runtime::EngineHost host{engine, *this};
  RecordingListener listener;
  std::vector<Bytes> written;
  int timer_ms = 0;
};

}  // namespace qz3::test

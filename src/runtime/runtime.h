// Owns the open device: its transport, the reader thread that hands each input report to the
// engine's thread as its own copy, and the engine with its write rules.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <thread>

#include "link/transport.h"
#include "protocol/mfi.h"
#include "runtime/engine_host.h"
#include "runtime/event_loop.h"

namespace qz3::runtime {

class Runtime final : private ReportWriter {
 public:
  Runtime(EventLoop& loop, EngineTimer& timer);
  ~Runtime() override;
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  protocol::mfi& engine() { return engine_; }
  EngineHost& host() { return host_; }
  void set_trace(protocol::TraceSink* trace);

  // Takes over an opened transport: the old connection's reader is stopped and its transport
  // closed first, then the link starts from the detect sequence. Runs on the loop's thread.
  void Connect(std::unique_ptr<link::Transport> transport, int connect_origin);
  // Stops the reader and closes the transport; the engine is left as it is.
  void Disconnect();
  bool connected() const { return transport_ != nullptr; }

  // Called on the loop's thread when the device closes the connection or a read fails.
  void set_on_connection_lost(std::function<void()> callback) {
    on_connection_lost_ = std::move(callback);
  }
  // The engine timer fired (the owner's timer calls this).
  void OnTick() { host_.OnTick(); }

 private:
  void WriteOutputReport(std::span<const uint8_t> report) override;
  void ReaderLoop(link::Transport* transport, uint64_t generation);
  void StopReader();

  EventLoop& loop_;
  protocol::mfi engine_;
  EngineHost host_;
  protocol::TraceSink* trace_ = nullptr;
  std::unique_ptr<link::Transport> transport_;
  std::thread reader_;
  std::atomic<bool> running_{false};
  // Reports and losses posted by an earlier connection's reader are recognised and dropped.
  std::shared_ptr<std::atomic<uint64_t>> generation_ = std::make_shared<std::atomic<uint64_t>>(0);
  std::function<void()> on_connection_lost_;
};

}  // namespace qz3::runtime

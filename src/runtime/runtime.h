// Owns the open device: its transport, the reader thread that hands each input report to the
// engine's thread as its own copy, and the engine with its write rules.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "link/transport.h"
#include "protocol/error.h"
#include "protocol/mfi.h"
#include "runtime/device_lock.h"
#include "runtime/engine_host.h"
#include "runtime/event_loop.h"

namespace qz3::runtime {

// What the owner of the runtime (the window, the command line) is told about the device.
class RuntimeObserver {
 public:
  virtual ~RuntimeObserver() = default;
  // A device was opened; the link is about to start.
  virtual void OnDeviceConnected() {}
  // The device is gone: the reader has stopped and the engine is reset.
  virtual void OnDeviceRemoved() {}
  // No device could be opened (at start-up or after an arrival); `why` says what stood in the
  // way (the ErrorKind::kOpen... kinds).
  virtual void OnDeviceOpenFailed(const Error& /*why*/) {}
};

class Runtime final : private ReportWriter {
 public:
  Runtime(EventLoop& loop, EngineTimer& timer);
  ~Runtime() override;
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  protocol::mfi& engine() { return engine_; }
  const protocol::mfi& engine() const { return engine_; }
  EngineHost& host() { return host_; }
  const EngineHost& host() const { return host_; }
  void set_trace(protocol::TraceSink* trace);

  void set_observer(RuntimeObserver* observer) { observer_ = observer; }
  RuntimeObserver* observer() const { return observer_; }
  // The device to open: a URI as OpenDevice takes it, or empty for the first device found.
  void set_device_uri(std::string uri) { device_uri_ = std::move(uri); }

  // Opens the device and starts the link (connect origin 1 at start-up, 2 after an arrival).
  // When no device can be opened nothing changes and false is returned; last_open_error()
  // says why (kOpenInUse: another process owns the device, which was not touched).
  bool ConnectDevice(int connect_origin);
  const Error& last_open_error() const { return last_open_error_; }
  // Hot-plug: any arrival reconnects; a removal resets only when our device is gone.
  void HandleArrival() { ConnectDevice(2); }
  void HandleRemoval();

  // Takes over an opened transport: the old connection's reader is stopped and its transport
  // closed first, then the link starts from the detect sequence. Runs on the loop's thread.
  // `lock` is the device's lock, held until the transport is closed.
  void Connect(std::unique_ptr<link::Transport> transport, int connect_origin,
               std::unique_ptr<DeviceLock> lock = nullptr);
  // Stops the reader and closes the transport; the engine is left as it is.
  void Disconnect();
  bool connected() const { return transport_ != nullptr; }
  // The engine timer fired (the owner's timer calls this).
  void OnTick() { host_.OnTick(); }

 private:
  void WriteOutputReport(std::span<const uint8_t> report) override;
  void ReaderLoop(link::Transport* transport, uint64_t generation);
  void StopReader();
  bool DevicePresent() const;
  void RemoveDevice();

  EventLoop& loop_;
  protocol::mfi engine_;
  EngineHost host_;
  protocol::TraceSink* trace_ = nullptr;
  // Declared before the transport: released only after it has been closed.
  std::unique_ptr<DeviceLock> lock_;
  std::unique_ptr<link::Transport> transport_;
  std::thread reader_;
  std::atomic<bool> running_{false};
  // Reports and losses posted by an earlier connection's reader are recognised and dropped.
  std::shared_ptr<std::atomic<uint64_t>> generation_ = std::make_shared<std::atomic<uint64_t>>(0);
  RuntimeObserver* observer_ = nullptr;
  std::string device_uri_;
  Error last_open_error_;
};

}  // namespace qz3::runtime
